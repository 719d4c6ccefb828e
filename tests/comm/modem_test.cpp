/*
 * Drives the modem layer over a simulated serial line and compares the bytes sent, the modem
 * record and PortResult. The fixture opens a port on that line, gives it an error procedure that
 * collects codes in a global list, and builds the modem on top of the port. Tests place incoming
 * bytes, or queue a reply for the next carriage return, before calling the modem. After a response
 * has been read PortResult holds a modem status; after a command that waited for none it is 0.
 */
#include "comm/modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/fake_line.h"

namespace {

using namespace comm;
using comm_test::Line;

std::vector<uint16_t> reported;

class ModemTest : public ::testing::Test {
 protected:
  // The line must be running before the port opens, and the port open before ModemInit receives
  // it. The list of codes outlives a test, so it is emptied here.
  void SetUp() override {
    comm_test::StartFakeLine();
    PortOpenKeep(port, 0, 5000, 5000);
    ASSERT_TRUE(port);
    reported.clear();
    port->ErrorProc = [](void*, uint16_t& code) { reported.push_back(code); };
    ModemInit(modem, port);
    ASSERT_TRUE(modem);
  }
  void TearDown() override {
    PortClose(port);
    ModemDone(modem);
    comm_test::StopFakeLine();
  }

  PortPtr port;
  ModemPtr modem;
};

TEST_F(ModemTest, InitialValues) {
  // The modem keeps the address of the fixture's handle, not of the port record, so the handle
  // must stay in place while the modem exists.
  EXPECT_EQ(modem->port, &port);
  EXPECT_EQ(modem->prefix, "AT");
  EXPECT_TRUE(modem->responseWait);
  EXPECT_FALSE(modem->verbal);
  EXPECT_EQ(modem->verbalStart, 13);
  EXPECT_EQ(modem->lineFeed, 10);
  EXPECT_EQ(modem->rateTerminator, '/');
  // Waits are counted in ticks, about 18.2 to the second: 182 is 10 seconds and 1092 is 60.
  EXPECT_EQ(modem->responseTimeout, 182);
  EXPECT_EQ(modem->longTimeout, 1092);
  EXPECT_EQ(modem->preSendWait, 2);
  EXPECT_EQ(modem->commandEnd, 13);
  EXPECT_EQ(modem->numericCode, -1);
  EXPECT_TRUE(modem->errorCorrectionText.empty());
  EXPECT_FALSE(modem->errorCorrected);
  EXPECT_EQ(modem->connectRate, 0);
  EXPECT_EQ(modem->commandTable.size(), 110u);
  EXPECT_EQ(modem->responseTable.size(), 120u);
  EXPECT_EQ(modem->codeTable.size(), 60u);
  ModemDone(modem);
  EXPECT_FALSE(modem);
}

TEST_F(ModemTest, HangupByDtrDropsItForEightTicksAndSendsNothing) {
  modem->connectRate = 9600;
  ModemHangup(modem, 0, true);
  ASSERT_EQ(Line().modemEvents.size(), 2u);
  EXPECT_FALSE(Line().modemEvents[0].dtr);
  EXPECT_TRUE(Line().modemEvents[0].rts) << "RTS stays as it was";
  EXPECT_TRUE(Line().modemEvents[1].dtr);
  // A timer runs until the count has passed its end, and looking at the clock can itself move the
  // simulated count, so a wait of 8 ticks may measure up to 10.
  int32_t low = Line().modemEvents[1].tick - Line().modemEvents[0].tick;
  EXPECT_GE(low, 8);
  EXPECT_LE(low, 10);
  EXPECT_EQ(Line().sent, "");
  EXPECT_EQ(modem->connectRate, 0);
  EXPECT_EQ(PortResult(), 0);
}

TEST_F(ModemTest, CommandTexts) {
  // With the wait for a response off, ModemCommand returns once the text is sent and leaves
  // PortResult at 0 instead of a modem status.
  modem->responseWait = false;
  struct Case {
    uint8_t code;
    int16_t arg;
    const char* sent;
  };
  // An argument of -1 adds no number, while 7 is appended to give ATS7. The escape goes out with
  // neither prefix nor carriage return, and the repeat command also lacks the carriage return.
  const Case cases[] = {
      {kCmdHangup, 0, "ATH0\r"},   {kCmdEscape, -1, "+++"},    {kCmdAnswer, -1, "ATA\r"},
      {kCmdRepeat, -1, "A/"},      {kCmdRegister, 7, "ATS7\r"}, {kCmdDtrMode, 2, "AT&D2\r"},
      {kCmdDial, 555, "ATD555\r"},
  };
  for (const Case& c : cases) {
    Line().sent.clear();
    ModemCommand(modem, c.code, c.arg);
    EXPECT_EQ(Line().sent, c.sent) << int(c.code);
    EXPECT_EQ(PortResult(), 0) << int(c.code);
    EXPECT_EQ(modem->commandFlags, 0) << int(c.code);
  }
  Line().sent.clear();
  ModemCommand(modem, 18, 0);
  EXPECT_EQ(PortResult(), kResultBadModemCode);
  EXPECT_EQ(Line().sent, "");
}

TEST_F(ModemTest, CommandReadsItsResponseAfterTheEcho) {
  comm_test::Arrive("left over");  // thrown away before the command goes out
  // Bytes already waiting are discarded, so the reply is queued to arrive on the carriage return.
  // It begins with the echoed ATH0, which has to be skipped to find OK.
  Line().repliesOnCr.push_back("ATH0\r\r\nOK\r\n");
  ModemCommand(modem, kCmdHangup, 0);
  EXPECT_EQ(Line().sent, "ATH0\r");
  EXPECT_EQ(PortResult(), kModemOk);
  EXPECT_EQ(modem->response, "OK");
  EXPECT_TRUE(modem->verbal);
  EXPECT_TRUE(Line().rx.empty());
}

TEST_F(ModemTest, Responses) {
  struct Case {
    const char* what;
    const char* received;
    uint16_t status;
    int32_t rate;
    const char* response;
    uint16_t reportedCode;  // 0: nothing reported
  };
  // A leading carriage return announces text, a digit a numeric code for the table, where 5 means
  // 1200 and 10 means 2400. In text the rate ends at the slash, so 14400/ARQ/V42 gives 14400, and
  // CONNECT alone is a connection with rate 0. Text without a status is still kept in response.
  const Case cases[] = {
      {"connect with rate", "\r\nCONNECT 14400/ARQ/V42\r\n", kModemConnect, 14400,
       "CONNECT 14400/ARQ/V42", 0},
      {"connect alone", "\r\nCONNECT\r\n", kModemConnect, 0, "CONNECT", 0},
      {"no dial tone", "\r\nNO DIALTONE\r\n", kModemNoDialTone, 0, "NO DIALTONE", 19944},
      {"no carrier", "\r\nNO CARRIER\r\n", kModemNoCarrier, 0, "NO CARRIER", 19943},
      {"busy", "\r\nBUSY\r\n", kModemBusy, 0, "BUSY", 19945},
      {"no answer", "\r\nNO ANSWER\r\n", kModemNoAnswer, 0, "NO ANSWER", 19947},
      {"error", "\r\nERROR\r\n", kModemError, 0, "ERROR", 19950},
      {"ring", "\r\nRING\r\n", kModemRing, 0, "RING", 0},
      {"ok after an empty line", "\r\n\r\nOK\r\n", kModemOk, 0, "OK", 0},
      {"voice has no status", "\r\nVOICE\r\n", kModemUnknown, 0, "VOICE", 19940},
      {"unknown text", "\r\nHELLO\r\n", kModemUnknown, 0, "HELLO", 19940},
      // Anything but digits after the rate makes it unreadable: 0.
      {"cut to 30", "\r\nCONNECT 2400 AND A VERY LONG TAIL OF TEXT\r\n", kModemConnect, 0,
       "CONNECT 2400 AND A VERY LONG T", 0},
      {"numeric ok", "0\r", kModemOk, 0, "0", 0},
      {"numeric 1200", "5\r", kModemConnect, 1200, "5", 0},
      {"numeric 2400", "10\r", kModemConnect, 2400, "10", 0},
      {"numeric busy", "7\r", kModemBusy, 0, "7", 19945},
      {"numeric type 99", "9\r", kModemUnknown, 0, "9", 19940},
      {"numeric not in the table", "42\r", kModemUnknown, 0, "42", 19940},
      {"numeric garbage", "12x\r", kModemUnknown, 0, "12x", 19940},
  };
  for (const Case& c : cases) {
    Line().rx.clear();
    reported.clear();
    modem->connectRate = -1;
    comm_test::Arrive(c.received);
    ModemResponse(modem, 10);
    EXPECT_EQ(PortResult(), c.status) << c.what;
    if (c.status == kModemConnect) {
      EXPECT_EQ(modem->connectRate, c.rate) << c.what;
    }
    EXPECT_EQ(modem->response.str(), c.response) << c.what;
    EXPECT_EQ(reported.empty() ? 0 : reported.back(), c.reportedCode) << c.what;
  }
}

TEST_F(ModemTest, NumericCodesAndErrorCorrection) {
  comm_test::Arrive("5\r");
  ModemResponse(modem, 10);
  EXPECT_EQ(modem->numericCode, 5);
  EXPECT_FALSE(modem->verbal);

  modem->errorCorrectionText = "ARQ";
  comm_test::Arrive("\r\nCONNECT 9600/ARQ\r\n");
  ModemResponse(modem, 10);
  EXPECT_EQ(modem->connectRate, 9600);
  EXPECT_TRUE(modem->errorCorrected);
  // The flag is still true from the connection before, so the order matters: only then does this
  // step show it being cleared.
  comm_test::Arrive("\r\nCONNECT 2400\r\n");
  ModemResponse(modem, 10);
  EXPECT_FALSE(modem->errorCorrected) << "a new connection without it";
}

TEST_F(ModemTest, UnreadableOrMissingResponses) {
  // A question mark starts neither a text nor a numeric response. PortResult gets the general
  // unknown status, while the error procedure receives the more exact kResultBadResponse.
  comm_test::Arrive("?garbage\r\n");
  ModemResponse(modem, 10);
  EXPECT_EQ(PortResult(), kModemUnknown);
  EXPECT_EQ(reported.back(), kResultBadResponse);
  EXPECT_TRUE(Line().rx.empty()) << "the rest is thrown away";

  ModemResponse(modem, 5);
  EXPECT_EQ(PortResult(), kResultTimedOut);
}

TEST_F(ModemTest, TableLookups) {
  struct Case {
    const char* response;
    uint8_t type;
  };
  const Case cases[] = {
      {"NO CARRIER", kTypeNoCarrier}, {"CONNECT 1200", kTypeConnect}, {"NO DIAL TONE", kTypeNoDialTone},
      {"NO DIALTONE", kTypeNoDialTone}, {"NO TONE", kTypeNoDialTone}, {"OK", kTypeOk},
      {"HELLO", kTypeUnknown}, {"", kTypeUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ModemResponseType(*modem, c.response), c.type) << c.response;
  uint16_t bits = 0;
  EXPECT_EQ(ModemCodeType(*modem, 10, bits), kTypeConnect);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(ModemCodeType(*modem, 255, bits), kTypeOk);
  EXPECT_EQ(ModemCodeType(*modem, 11, bits), kTypeUnknown);
}

TEST_F(ModemTest, HangupByEscapeSendsTheEscapeThenTheCommand) {
  modem->connectRate = 2400;
  // One reply is enough: the escape carries no carriage return, so the one after ATH0 releases it.
  Line().repliesOnCr.push_back("\r\nOK\r\n");
  ModemHangup(modem, 0, false);
  EXPECT_EQ(Line().sent, "+++ATH0\r");
  EXPECT_EQ(PortResult(), kModemOk);
  EXPECT_TRUE(modem->responseWait) << "the response wait is back on";
  EXPECT_EQ(modem->connectRate, 0);
  EXPECT_TRUE(Line().modemEvents.empty()) << "DTR is not touched";
}

}  // namespace
