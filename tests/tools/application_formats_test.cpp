/*
 * Puts one application with awkward answers (embedded quotes and a comma, a code page 437 byte,
 * trailing blanks) through the JSON, CSV and list formatters and checks the exact text. Beginnings
 * and ends are compared as slices of fixed length, so a changed key name or sample answer there
 * means counting the slice again.
 */
#include "tools/application_formats.h"

#include <gtest/gtest.h>

namespace tools {
namespace {

TEST(ApplicationFormatsTest, Utf8QuotedAsEachFormatWants) {
  Application application{5, "KOVALENT", {"ONE", "Jane Roe", "1 Main St", "9999", "555-0100", "membership",
                                           "the \"best\", truly", "nobody", "12", "30", "Caf\x82 BBS", "a", "b",
                                           "c", "d", "e", "f  "}};
  std::string json = JsonObject(application);
  EXPECT_EQ(json.substr(0, 40), "{\"line\":5,\"group\":\"KOVALENT\",\"handle\":\"O");
  EXPECT_NE(json.find("\"whyMember\":\"the \\\"best\\\", truly\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"boards\":\"Caf\xc3\xa9 BBS\""), std::string::npos) << json;  // code page 437 82h
  EXPECT_EQ(json.substr(json.size() - 12), "\"KVT\":\"f  \"}");
  std::string csv = CsvRow(application);
  EXPECT_EQ(csv.substr(0, 40), "5,KOVALENT,ONE,Jane Roe,1 Main St,9999,5");
  EXPECT_NE(csv.find(",\"the \"\"best\"\", truly\","), std::string::npos) << csv;
  // This field holds neither comma nor quote; the quotes come from its trailing blanks.
  EXPECT_EQ(csv.substr(csv.size() - 8), ",\"f  \"\r\n");
  EXPECT_EQ(CsvHeader().substr(0, 28), "line,group,handle,realName,a");
  EXPECT_EQ(ListLine(1, application), "   1  line 5      ONE (Jane Roe): membership");
}

}  // namespace
}  // namespace tools
