// One mail as the POP3 client retrieved it, and the little the gateway reads
// from it: header fields (the subject, the sender) and the body, decoded from
// Base64 when the mail says so. No MIME structure, no quoted-printable, no
// character-set conversion here: bytes pass through unchanged, and the
// charsets the mail names are there for the reader to convert with.
#ifndef VEXLO_EMAIL_POP3_MESSAGE_H_
#define VEXLO_EMAIL_POP3_MESSAGE_H_

#include <string>
#include <string_view>
#include <utility>

namespace vexlo {

// Decodes the first run of non-white-space characters of `text` (leading
// white space skipped, the rest ignored) as standard Base64 in groups of four
// characters; a character outside the alphabet counts as 0, a third '='
// ends its group after one byte, a fourth after two, and a short last group
// gives the bytes its characters hold. The result ends before the first zero
// byte.
std::string Base64Decode(std::string_view text);

class Pop3Message {
 public:
  // The raw mail: the text after the status line of the RETR reply, without
  // the closing dot line and the CR LF before it; doubled leading dots stay.
  // May hold any byte, NUL included. `whole` is false when the text is only
  // the start of a larger mail.
  void set_text(std::string text, bool whole = true) {
    text_ = std::move(text);
    has_text_ = true;
    whole_ = whole;
  }
  void Clear() {
    text_.clear();
    has_text_ = false;
    whole_ = true;
  }
  // False until a mail was stored. A message without text reads as empty.
  bool has_text() const { return has_text_; }
  bool whole() const { return whole_; }
  const std::string& text() const { return text_; }

  // The text before the first blank line (CR LF CR LF); all of it when there
  // is none.
  std::string GetHeader() const;
  // The value of the index-th field called `name` (0 = the first), found in
  // any letter case: folded lines joined, tabs made blanks, white space
  // trimmed, and a value with a Base64 encoded word replaced by the decoded
  // bytes of its first word. Empty when there is no such field.
  std::string GetHeaderItem(std::string_view name, int index) const;
  std::string GetSubject() const { return GetHeaderItem("Subject", 0); }
  // The charset named by the encoded word that GetHeaderItem decodes for the
  // same field ("ISO-8859-1" of "=?ISO-8859-1?B?...?="); empty when it decodes
  // none.
  std::string GetHeaderCharset(std::string_view name, int index) const;
  // The charset parameter of the Content-Type field, unquoted; empty when
  // there is none.
  std::string GetBodyCharset() const;
  // The whole value, display name and angle brackets included.
  std::string GetFrom() const { return GetHeaderItem("From", 0); }
  // The text after the first blank line; empty when there is none.
  std::string GetRawBody() const;
  // The raw body, Base64-decoded when the Content-Transfer-Encoding value
  // contains "base64" (in these letters).
  std::string GetBody() const;

 private:
  // The field's value unfolded and trimmed, its encoded word not decoded.
  std::string RawHeaderItem(std::string_view name, int index) const;

  std::string text_;
  bool has_text_ = false;
  bool whole_ = true;
};

}  // namespace vexlo

#endif  // VEXLO_EMAIL_POP3_MESSAGE_H_
