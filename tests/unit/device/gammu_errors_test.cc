// The translation of the phone library's errors into result codes.
#include "device/gammu_errors.h"

#include <gammu.h>

#include <map>
#include <string>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

TEST(GammuErrorTest, EveryErrorHasItsCode) {
  // The table is keyed by GSM_Error so the loop can look up each library value; any error left out
  // of it must translate to -1.
  const std::map<GSM_Error, int> table = {
      {ERR_NONE, 1},
      {ERR_DEVICEOPENERROR, -2},
      {ERR_DEVICENOTEXIST, -2},
      {ERR_DEVICENODRIVER, -2},
      {ERR_DEVICENOTWORK, -2},
      {ERR_DEVICELOCKED, -3},
      {ERR_DEVICEDTRRTSERROR, -3},
      {ERR_DEVICECHANGESPEEDERROR, -3},
      {ERR_DEVICEPARITYERROR, -3},
      {ERR_UNKNOWNCONNECTIONTYPESTRING, -3},
      {ERR_SOURCENOTAVAILABLE, -4},
      {ERR_NOTCONNECTED, -5},
      {ERR_PHONEOFF, -5},
      {ERR_DEVICEWRITEERROR, -6},
      {ERR_DEVICEREADERROR, -7},
      {ERR_WRONGCRC, -7},
      {ERR_UNKNOWNMODELSTRING, -8},
      {ERR_INSIDEPHONEMENU, -8},
      {ERR_DEVICEBUSY, -9},
      {ERR_WORKINPROGRESS, -9},
      {ERR_OTHERCONNECTIONREQUIRED, -9},
      {ERR_DEVICENOPERMISSION, -10},
      {ERR_SECURITYERROR, -10},
      {ERR_PERMISSION, -10},
      {ERR_SHOULDBEFOLDER, -12},
      {ERR_SHOULDBEFILE, -12},
      {ERR_INVALIDLOCATION, -13},
      {ERR_EMPTY, -14},
      {ERR_EMPTYSMSC, -19},
      {ERR_FULL, -25},
      {ERR_MOREMEMORY, -26},
      {ERR_MEMORY, -26},
      {ERR_TIMEOUT, -35},
      {ERR_FRAMENOTREQUESTED, -39},
      {ERR_NOTSUPPORTED, -40},
      {ERR_NOTIMPLEMENTED, -40},
      {ERR_UNKNOWNRESPONSE, -41},
      {ERR_NEEDANOTHERANSWER, -41},
      {ERR_INVALIDDATETIME, -41},
      {ERR_INVALIDDATA, -41},
      {ERR_UNKNOWNFRAME, -42},
      {ERR_UNKNOWN, -42},
      {ERR_CANTOPENFILE, -47},
      {ERR_FILENOTSUPPORTED, -47},
      {ERR_FILENOTEXIST, -47},
      {ERR_FILEALREADYEXIST, -48},
      {ERR_ABORTED, -49},
  };
  // Gammu's numbers of the three errors that have no message text.
  EXPECT_EQ(ERR_NOTCONNECTED, 33);
  // These checks fix the library's numbering, so a library whose values differ fails here before
  // the table is compared.
  EXPECT_EQ(ERR_FRAMENOTREQUESTED, 15);
  EXPECT_EQ(ERR_NEEDANOTHERANSWER, 39);
  EXPECT_EQ(ERR_UNKNOWNFRAME, 17);
  // Walks each value from ERR_NONE up to, but not including, ERR_LAST_VALUE, passing it as int.
  // ERR_NONE maps to 1, the table's only positive code.
  for (int error = ERR_NONE; error < ERR_LAST_VALUE; ++error) {
    auto row = table.find(static_cast<GSM_Error>(error));
    int expected = row == table.end() ? -1 : row->second;
    EXPECT_EQ(TranslateGammuError(error), expected) << GSM_ErrorName(static_cast<GSM_Error>(error));
  }
  // ERR_BUG and ERR_CANCELED are also checked by name to give -1.
  EXPECT_EQ(TranslateGammuError(ERR_BUG), -1);
  EXPECT_EQ(TranslateGammuError(ERR_CANCELED), -1);
}

TEST(GsmStatusTest, LibraryOutcomeKeepsTheErrorBehindAFailureOnly) {
  // Success from the library equals GsmStatus::Ok(), while a failure keeps both the translated
  // code and the library's own error.
  const GsmStatus ok = GsmStatus::FromLibrary(ERR_NONE);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok, GsmStatus::Ok());
  const GsmStatus busy = GsmStatus::FromLibrary(ERR_WORKINPROGRESS);
  EXPECT_FALSE(busy.ok());
  EXPECT_EQ(busy.code(), kGsmBusy);
  EXPECT_EQ(busy.library_error(), ERR_WORKINPROGRESS);
  EXPECT_TRUE(GsmStatus::FromLibrary(ERR_TIMEOUT).IsTimeout());
  EXPECT_TRUE(GsmStatus::FromLibrary(ERR_ABORTED).IsAborted());
  // A status made from a code alone carries 0 as its library error.
  EXPECT_EQ(GsmStatus::Error(kGsmEmpty).library_error(), 0);

  // A failed query has no data; a raw reply keeps what came before its failure.
  const GsmValue<int> failed = GsmStatus::Error(kGsmDeviceNotOpen);
  EXPECT_FALSE(failed.ok());
  // value() still answers on failure, with 0 for an int.
  EXPECT_EQ(failed.value(), 0);
  const GsmValue<std::string> partial(GsmStatus::Error(kGsmTimeout), "+CGSN");
  EXPECT_TRUE(partial.status().IsTimeout());
  EXPECT_EQ(partial.value(), "+CGSN");
}

}  // namespace
}  // namespace vexlo
