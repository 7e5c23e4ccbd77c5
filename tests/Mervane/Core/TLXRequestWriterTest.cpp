/*
 * Golden-text tests for TLXRequestWriter, which writes TLX requests and replies into a
 * TLXResponseStream buffer. The fixture's written runs one build step, copies the buffered text
 * and resets the stream, so each check sees only its own output. Requests take the next number
 * from one CSeq counter shared by every builder of the fixture's writer, so a table's order fixes
 * each expected CSeq; replies echo the peer's CSeq instead. Further tests cover the Format line,
 * cutting of long values, CSeq wraparound, reading back with an independent reader, and reply
 * validation.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Mervane/Core/TLXRequestWriter.h"
#include "Mervane/Core/TLXResponseStream.h"
#include "support/SimTlxReader.h"

namespace {

constexpr bool kTalkWriter = MERVANE_TALK_BUILD != 0;

class TLXRequestWriterTest : public ::testing::Test {
 protected:
  // Returns what `build` wrote, and empties the stream.
  std::string written(const std::function<void()>& build) {
    build();
    // Copies the text before Reset empties the buffer.
    std::string text(stream_.GetBuffer(), stream_.GetBytesInBuffer());
    stream_.Reset();
    return text;
  }

  // Fills a TermBroadcastInfo with fixed latency 300 and volume lock 1. The struct is
  // zero-initialised and strncpy copies at most size - 1 bytes, so the last byte of server and
  // multicast stays 0.
  static TermBroadcastInfo broadcastInfo(const char* host, const char* group, uint16_t port,
                                         uint16_t format, uint16_t rate) {
    TermBroadcastInfo info{};
    std::strncpy(info.server, host, sizeof info.server - 1);
    std::strncpy(info.multicast, group, sizeof info.multicast - 1);
    info.port = port;
    info.latency = 300;
    info.volumeLock = 1;
    info.format = format;
    info.sampleRate = rate;
    return info;
  }

  TLXResponseStream stream_{nullptr, nullptr};
  TLXRequestWriter writer_{&stream_};
};

struct GoldenCase {
  const char* name;
  std::function<void(TLXRequestWriter&)> build;
  const char* expected;
};

TEST_F(TLXRequestWriterTest, EveryBuilderWritesItsGoldenMessage) {
  // Only region 0 is set; the expected text shows the unset ones written as a single blank.
  const char* regions[TLXRequestWriter::kRegionCount] = {"a"};
  // The expected "file body" shows the writer sends the file's 9 bytes from the start, even though
  // fputs leaves the position at the end.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("file body", file);
  TLXTalkbackInfo talkback{77, "talk", "Desk"};
  TermCaptureInfo capture{};
  std::strcpy(capture.server, "10.0.0.9");
  capture.port = 7000;
  capture.sampleRate = 16000;
  capture.channel = 2;
  capture.captureVolume = 9;
  // emptyOption is non-null but empty, and like nullptr it leads to no Option line.
  const StrPtrLen option("all");
  const StrPtrLen emptyOption("");

  // Each request takes the next CSeq number of the one writer, in table order.
  const GoldenCase cases[] = {
      {"SetVolume", [](auto& w) { w.buildSetVolume(5); },
       "SET TLX/1.0\r\nCSeq: 1\r\nVolume: 5\r\n\r\n"},
      {"SetVolumeLock", [](auto& w) { w.buildSetVolumeLock(6, 1); },
       "SET TLX/1.0\r\nCSeq: 2\r\nVolume: 6\r\nVolLock: 1\r\n\r\n"},
      {"SetPower", [](auto& w) { w.buildSetPower(65535); },
       "SET TLX/1.0\r\nCSeq: 3\r\nPower: 65535\r\n\r\n"},
      {"SetPowerValue", [](auto& w) { w.buildSetPowerValue(-1); },
       "SET TLX/1.0\r\nCSeq: 4\r\nPower: -1\r\n\r\n"},
      {"SetBCast", [](auto& w) { w.buildSetBCast(2); },
       "SET TLX/1.0\r\nCSeq: 5\r\nBCast: 2\r\n\r\n"},
      {"SetForce", [](auto& w) { w.buildSetForce(1); },
       "SET TLX/1.0\r\nCSeq: 6\r\nForce: 1\r\n\r\n"},
#if MERVANE_TALK_BUILD
      // No MainPower and Relay writers: bare CSeq lines take their four numbers.
      {"TwoCSeqLines", [](auto& w) { w.writeCSeq(), w.writeCSeq(); }, "CSeq: 7\r\nCSeq: 8\r\n"},
      {"TwoMoreCSeqLines", [](auto& w) { w.writeCSeq(), w.writeCSeq(); },
       "CSeq: 9\r\nCSeq: 10\r\n"},
#else
      {"SetMainPower", [](auto& w) { w.buildSetMainPower(1); },
       "SET TLX/1.0\r\nCSeq: 7\r\nCSeq: 8\r\nMainPower: 1\r\n\r\n"},
      {"SetRelay", [](auto& w) { w.buildSetRelay(0); },
       "SET TLX/1.0\r\nCSeq: 9\r\nCSeq: 10\r\nRelay: 0\r\n\r\n"},
#endif
      {"Broadcast",
       [](auto& w) { w.buildBroadcast(broadcastInfo("10.0.0.5", "239.1.1.1", 6000, 2, 8000)); },
       "BROADCAST TLX/1.0\r\nCSeq: 11\r\nServer: 10.0.0.5:6000\r\nMulticast: 239.1.1.1:6000\r\n"
       "VolLock: 1\r\nFormat: IMA,8000\r\nLatency: 300\r\n\r\n"},
      {"BroadcastWithoutHostGroupOrFormat",
       [](auto& w) { w.buildBroadcast(broadcastInfo("", "", 6000, 3, 8000)); },
       "BROADCAST TLX/1.0\r\nCSeq: 12\r\nServer: 6000\r\nVolLock: 1\r\nLatency: 300\r\n\r\n"},
      {"Play", [](auto& w) { w.buildPlay(broadcastInfo("10.0.0.5", "239.1.1.1", 6000, 0, 0)); },
       "PLAY TLX/1.0\r\nCSeq: 13\r\nServer: 10.0.0.5:6000\r\nLatency: 300\r\n\r\n"},
      {"PlayWithoutHost", [](auto& w) { w.buildPlay(broadcastInfo("", "", 6000, 0, 0)); },
       "PLAY TLX/1.0\r\nCSeq: 14\r\nServer: 6000\r\nLatency: 300\r\n\r\n"},
      {"Capture", [&](auto& w) { w.buildCapture(capture); },
       "CAPTURE TLX/1.0\r\nCSeq: 15\r\nServer: 10.0.0.9:7000\r\nChannel: 2\r\n"
       "Samplerate: 16000\r\nCaptureVol: 9\r\n\r\n"},
      {"SetBody", [](auto& w) { w.buildSetBody(StrPtrLen("abc")); },
       "SET TLX/1.0\r\nCSeq: 16\r\nContextLength: 3\r\n\r\nabc"},
      {"BroadcastData", [](auto& w) { w.buildBroadcastData("Terminals", "1,2"); },
       "BROADCAST TLX/1.0\r\nCSeq: 17\r\nData: Terminals\r\nContextLength: 3\r\n\r\n1,2"},
      {"SetData", [](auto& w) { w.buildSetData("Terminals", "xy"); },
       "SET TLX/1.0\r\nData: Terminals\r\nCSeq: 18\r\nContextLength: 2\r\n\r\nxy"},
      {"SetTypeId", [](auto& w) { w.buildSetTypeId("IP", "12", "b"); },
       "SET TLX/1.0\r\nType: IP\r\nId: 12\r\nCSeq: 19\r\nContextLength: 1\r\n\r\nb"},
      {"Raw", [](auto& w) { w.buildRaw("MOVE", "Id: 1\r\n\r\n"); },
       "MOVE TLX/1.0\r\nCSeq: 20\r\nId: 1\r\n\r\n"},
      {"DeleteTerminal", [](auto& w) { w.buildDeleteTerminal("IP", "12"); },
       "DELETE TLX/1.0\r\nCSeq: 21\r\nId: 12\r\nType: IP\r\n\r\n"},
      {"GetOption", [&](auto& w) { w.buildGetOption(&option); },
       "GET TLX/1.0\r\nCSeq: 22\r\nOption: all\r\n\r\n"},
      {"GetOptionEmpty", [&](auto& w) { w.buildGetOption(&emptyOption); },
       "GET TLX/1.0\r\nCSeq: 23\r\n\r\n"},
      {"GetOptionNull", [](auto& w) { w.buildGetOption(nullptr); },
       "GET TLX/1.0\r\nCSeq: 24\r\n\r\n"},
      {"GetData", [](auto& w) { w.buildGetData("TerminalCheck"); },
       "GET TLX/1.0\r\nCSeq: 25\r\nData: TerminalCheck\r\n\r\n"},
      {"SetDataMissionOption", [](auto& w) { w.buildSetDataMissionOption("d", "3", "o"); },
       "SET TLX/1.0\r\nCSeq: 26\r\nData: d\r\nMission: 3\r\nOption: o\r\n\r\n"},
      {"SetDataRaw", [](auto& w) { w.buildSetDataRaw("d", "Id: 4\r\n"); },
       "SET TLX/1.0\r\nCSeq: 27\r\nData: d\r\nId: 4\r\n\r\n"},
      {"SetDataOption", [](auto& w) { w.buildSetDataOption(StrPtrLen("d"), StrPtrLen("o")); },
       "SET TLX/1.0\r\nCSeq: 28\r\nData: d\r\nOption: o\r\n\r\n"},
      {"SetDataOptionText", [](auto& w) { w.buildSetDataOptionText("d", "o"); },
       "SET TLX/1.0\r\nCSeq: 29\r\nData: d\r\nOption: o\r\n\r\n"},
      {"SetRegions", [&](auto& w) { w.buildSetRegions(regions); },
       "SET TLX/1.0\r\nCSeq: 30\r\nData: Regions\r\n"
       "Option: 0:a,1: ,2: ,3: ,4: ,5: ,6: ,7: ,8: ,9: \r\n\r\n"},
      {"Talkback", [&](auto& w) { w.buildTalkback(talkback); },
       "TALKBACK TLX/1.0\r\nCSeq: 31\r\nData: talk\r\nId: 77\r\nName: 77,: Desk\r\n\r\n"},
      {"EndMission", [](auto& w) { w.buildEndMission("d", -2); },
       "END TLX/1.0\r\nCSeq: 32\r\nData: d\r\nMission: -2\r\n\r\n"},
      {"RunDataBody", [](auto& w) { w.buildRunDataBody("d", "hello"); },
       "RUN TLX/1.0\r\nCSeq: 33\r\nData: d\r\nContextLength: 5\r\n\r\nhello"},
      {"RunDataOption", [](auto& w) { w.buildRunDataOption("d", "o"); },
       "RUN TLX/1.0\r\nCSeq: 34\r\nData: d\r\nOption: o\r\n\r\n"},
      {"Login", [](auto& w) { w.buildLogin("7", "admin"); },
       "LOGIN TLX/1.0\r\nCSeq: 35\r\nId: 7\r\nUser: admin\r\n\r\n"},
      {"LoginWithServer", [](auto& w) { w.buildLoginWithServer("10.0.0.1:59000", "7", "u"); },
       "LOGIN TLX/1.0\r\nCSeq: 36\r\nServer: 10.0.0.1:59000\r\nId: 7\r\nUser: u\r\n\r\n"},
      {"Online", [](auto& w) { w.buildOnline(); }, "ONLINE TLX/1.0\r\nCSeq: 37\r\n\r\n"},
      // Code 15 is H01 in Flashdeck's table and beyond the talk build's 11 names.
      {"SetTerminalVolume", [](auto& w) { w.buildSetTerminalVolume(12, 15, 30); },
       kTalkWriter ? "SET TLX/1.0\r\nCSeq: 38\r\nId: 12\r\nType: --\r\nVolume: 30\r\n\r\n"
             : "SET TLX/1.0\r\nCSeq: 38\r\nId: 12\r\nType: H01\r\nVolume: 30\r\n\r\n"},
      {"SetTerminalPower", [](auto& w) { w.buildSetTerminalPower(12, 2, 3); },
       "SET TLX/1.0\r\nCSeq: 39\r\nId: 12\r\nType: IP\r\nPower: 3\r\n\r\n"},
      {"SetTerminalPowerValue", [](auto& w) { w.buildSetTerminalPowerValue(-1, 40, -5); },
       "SET TLX/1.0\r\nCSeq: 40\r\nId: -1\r\nType: --\r\nPower: -5\r\n\r\n"},
      {"Update", [](auto& w) { w.buildUpdate("IP", "2.1"); },
       "UPDATE TLX/1.0\r\nCSeq: 41\r\nType: IP\r\nVer: 2.1\r\n\r\n"},
      {"Finish", [](auto& w) { w.buildFinish(); }, "FINISH TLX/1.0\r\nCSeq: 42\r\n\r\n"},
      {"StatusLine", [](auto& w) { w.buildStatusLine(201); }, "TLX/1.0 201 OK\r\nCSeq: 43\r\n\r\n"},
      {"FileBody", [&](auto& w) { w.writeFileBody(file); }, "ContextLength: 9\r\n\r\nfile body"},
      {"NullFileBody", [](auto& w) { w.writeFileBody(nullptr); }, "ContextLength: 0\r\n\r\n"},
  };
  // The table shares one writer, so CSeq counts up across cases. SetMainPower and SetRelay write
  // two CSeq lines each, and the talk build spends the same four numbers with bare writeCSeq calls
  // so later numbers match. A broadcast without host or group writes only the port and no
  // Multicast line, and format 3 gives no Format line. SetData writes Data before CSeq. Code 15
  // has no name in the talk build, so "--" is written. FileBody writes no CSeq, and a null file
  // gives ContextLength 0.
  for (const GoldenCase& c : cases) {
    // written resets the stream but not the counter, so each expected text holds one message while
    // numbering continues.
    EXPECT_EQ(written([&] { c.build(writer_); }), c.expected) << c.name;
  }
  std::fclose(file);
}

TEST_F(TLXRequestWriterTest, RepliesEchoThePeersCSeqAndTakeNoNumber) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Ten bytes, matching the ContextLength 10 in the ReplyOkFile case.
  std::fputs("0123456789", file);
  const StrPtrLen cseq("9");
  const StrPtrLen option("o");
  // replyError(nullptr) still writes "CSeq: " with no value, whereas an empty StrPtrLen for
  // replyOk drops the line. replyOkDataBody writes the echoed CSeq, then Data, then its own
  // numbered CSeq 1. A null option drops the Option line.
  const GoldenCase cases[] = {
      {"ReplyOk", [&](auto& w) { w.replyOk(cseq); }, "TLX/1.0 200 OK\r\nCSeq: 9\r\n\r\n"},
      {"ReplyOkNoCSeq", [](auto& w) { w.replyOk(StrPtrLen()); }, "TLX/1.0 200 OK\r\n\r\n"},
      {"ReplyError", [&](auto& w) { w.replyError(&cseq); }, "TLX/1.0 400 Error\r\nCSeq: 9\r\n\r\n"},
      {"ReplyErrorNull", [](auto& w) { w.replyError(nullptr); },
       "TLX/1.0 400 Error\r\nCSeq: \r\n\r\n"},
      {"ReplyOkBody", [&](auto& w) { w.replyOkBody(cseq, "xyz"); },
       "TLX/1.0 200 OK\r\nCSeq: 9\r\nContextLength: 3\r\n\r\nxyz"},
      {"ReplyOkDataBody", [&](auto& w) { w.replyOkDataBody(cseq, "Terminals", "b"); },
       "TLX/1.0 200 OK\r\nCSeq: 9\r\nData: Terminals\r\nCSeq: 1\r\nContextLength: 1\r\n\r\nb"},
      {"ReplyOkMission", [&](auto& w) { w.replyOkMission(cseq, "4"); },
       "TLX/1.0 200 OK\r\nCSeq: 9\r\nMission: 4\r\n\r\n"},
      {"ReplyOkMissionOption", [&](auto& w) { w.replyOkMissionOption(cseq, "4", "o"); },
       "TLX/1.0 200 OK\r\nCSeq: 9\r\nMission: 4\r\nOption: o\r\n\r\n"},
      {"ReplyOkDataOption", [&](auto& w) { w.replyOkDataOption(cseq, "d", &option); },
       "TLX/1.0 200 OK\r\nCSeq: 9\r\nData: d\r\nOption: o\r\n\r\n"},
      {"ReplyOkDataOptionNull", [&](auto& w) { w.replyOkDataOption(cseq, "d", nullptr); },
       "TLX/1.0 200 OK\r\nCSeq: 9\r\nData: d\r\n\r\n"},
      {"ReplyOkDataRaw", [&](auto& w) { w.replyOkDataRaw(cseq, "d", "Id: 1\r\n"); },
       "TLX/1.0 200 OK\r\nCSeq: 9\r\nData: d\r\nId: 1\r\n\r\n"},
      {"ReplyOkFile", [&](auto& w) { w.replyOkFile(cseq, file); },
       "TLX/1.0 200 OK\r\nCSeq: 9\r\nContextLength: 10\r\n\r\n0123456789"},
  };
  for (const GoldenCase& c : cases) {
    EXPECT_EQ(written([&] { c.build(writer_); }), c.expected) << c.name;
  }
  // Only replyOkDataBody took a number.
  EXPECT_EQ(writer_.lastCSeq(), 1);
  std::fclose(file);
}

TEST_F(TLXRequestWriterTest, FormatLineVariants) {
  struct FormatCase {
    uint16_t format;
    uint16_t rate;
    const char* expected;
  };
  // Codes 0 and 1 write a bare name, 2 appends ",rate", and 3 or more write nothing, matching
  // formatName's nullptr from 3 up.
  const FormatCase cases[] = {
      {0, 0, "Format: MP3\r\n"},
      {1, 0, "Format: PCM\r\n"},
      {2, 8000, "Format: IMA,8000\r\n"},
      {3, 8000, ""},
      {7, 0, ""},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(written([&] { writer_.writeFormat(broadcastInfo("", "", 1, c.format, c.rate)); }),
              c.expected)
        << c.format << "," << c.rate;
  }
}

TEST_F(TLXRequestWriterTest, LongValuesAreCutTo31Characters) {
  // 32-character host and group: the formatted "host:port" values keep 31 characters.
  const char* longText = "12345678901234567890123456789012";
  // Against the 32-character host, Server keeps the full host with ":6000", while Multicast,
  // formatted as group and port, is cut to 31 characters and loses the last digit and the port.
  const std::string multicast =
      written([&] { writer_.buildBroadcast(broadcastInfo(longText, longText, 6000, 3, 0)); });
  EXPECT_NE(multicast.find("\r\nServer: 12345678901234567890123456789012:6000\r\n"),
            std::string::npos);
  EXPECT_NE(multicast.find("\r\nMulticast: 1234567890123456789012345678901\r\n"),
            std::string::npos);

  TermCaptureInfo capture{};
  // Copies exactly 32 characters. The other build cuts "server:port" to 31 characters, dropping
  // the last digit and the port.
  std::memcpy(capture.server, "123456789012345678901234567890.1", 32);
  capture.port = 9;
  const std::string captured = written([&] { writer_.buildCapture(capture); });
  // The talk build writes the capture server as it goes, like PLAY: nothing is cut.
  const char* server = kTalkWriter ? "\r\nServer: 123456789012345678901234567890.1:9\r\n"
                             : "\r\nServer: 123456789012345678901234567890.\r\n";
  EXPECT_NE(captured.find(server), std::string::npos) << captured;
}

TEST_F(TLXRequestWriterTest, CSeqWrapsFrom65535ToOne) {
  // These calls use numbers 1 through 65534, so the next request gets 65535.
  for (int i = 0; i < 65534; ++i) writer_.writeCSeq();
  // Discards the CSeq lines written by the loop.
  stream_.Reset();
  // After 65535 the counter wraps to 1, skipping 0.
  EXPECT_EQ(written([&] { writer_.buildFinish(); }), "FINISH TLX/1.0\r\nCSeq: 65535\r\n\r\n");
  EXPECT_EQ(written([&] { writer_.buildFinish(); }), "FINISH TLX/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_EQ(written([&] { writer_.buildOnline(); }), "ONLINE TLX/1.0\r\nCSeq: 2\r\n\r\n");
}

TEST_F(TLXRequestWriterTest, MessagesReadBackWithTheIndependentReader) {
  writer_.buildUpdate("IP", "2.1");
  // The body contains an empty line of its own, so the reader must use ContextLength and not stop
  // at the first blank line.
  writer_.buildSetBody("a\r\n\r\nb");
#if !MERVANE_TALK_BUILD
  writer_.buildSetMainPower(1);
#endif
  SimTlxReader reader;
  // The reader gets the whole buffer at once and returns the messages in order from next.
  reader.feed(std::string_view(stream_.GetBuffer(), stream_.GetBytesInBuffer()));
  SimTlxMessage m;
  ASSERT_TRUE(reader.next(&m));
  EXPECT_EQ(m.startLine, "UPDATE TLX/1.0");
  EXPECT_EQ(m.header("CSeq"), "1");
  EXPECT_EQ(m.header("Type"), "IP");
  EXPECT_EQ(m.header("Ver"), "2.1");
  ASSERT_TRUE(reader.next(&m));
  EXPECT_EQ(m.body, "a\r\n\r\nb");
#if !MERVANE_TALK_BUILD
  ASSERT_TRUE(reader.next(&m));
  // The MainPower message holds two CSeq lines.
  EXPECT_EQ(m.headerCount("CSeq"), 2);
  EXPECT_EQ(m.header("MainPower"), "1");
#endif
  EXPECT_FALSE(reader.next(&m));
  // All fed bytes became messages, with nothing left over.
  EXPECT_EQ(reader.pending(), 0u);
}

TEST_F(TLXRequestWriterTest, ReplyValidator) {
  const struct {
    const char* reply;
    int expected;
  } cases[] = {
      {"TLX/1.0 200 OK\r\nCSeq: 3\r\n\r\n", 0},
      {"TLX/1.0 204 Done\r\nCSeq: 3\r\nVer: 1.0\r\n\r\n", 0},
      {"TLX/1.0 200 OK\r\n\r\n", 0},
      {"TLX/1.0 200 OK\nCSeq: 3\n\n", 0},
      {"TLX/1.0 400 Error\r\nCSeq: 3\r\n\r\n", -1},
      {"TLX/1.0 200 OK\r\nX-Foo: 1\r\n\r\n", -1},
      {"TLX/1.0 200 OK\r\nCSeq:\r\n\r\n", -1},
      {"TLX/1.0 200 OK\r\nCSeq: \r\n\r\n", -1},
      {"TLX/1.0 200 OK\r\nCSeq 3\r\n\r\n", -1},
      {"TLX/1.0 200 OK\r\nCSeq: 3\r\n", -1},
      {"TLX/1.0 200 OK", -1},
      {"", -1},
  };
  // parseResponse accepts a 2xx reply with known headers, LF-only line ends and a missing CSeq. It
  // refuses a 400 status, an unknown header, an empty or blank CSeq, a header with no colon, a
  // missing empty line, a bare status line and an empty text.
  for (const auto& c : cases) {
    const std::string text = c.reply;
    writer_.setResponse(StrPtrLen(text.data(), static_cast<uint32_t>(text.size())));
    EXPECT_EQ(writer_.parseResponse(), c.expected) << c.reply;
  }
  // After resetResponse no reply is set, so parsing fails.
  writer_.resetResponse();
  EXPECT_EQ(writer_.parseResponse(), -1);
}

}  // namespace
