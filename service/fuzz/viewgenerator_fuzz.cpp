// The view generator's packet readers and its query compiler over hostile
// input: request headers, compile requests and replies cut short, counts
// and sizes set to extremes, random sources; then the same kinds of packets
// thrown at a running service's node VGEN. Nothing may crash, read past a
// packet or keep a request; the service must still answer afterwards.
// Every packet sits in a block of exactly its size, so the AddressSanitizer
// build (label "fuzz") catches any read past the end. QV_FUZZ_ITERATIONS
// sets the number of inputs.
#include "service/lettermill/viewgenerator/compiler.h"
#include "service/tests/viewgenerator_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace qv::testing {
namespace {
namespace viewgenerator_fuzz {

int Iterations(int aDefault) {
  const char* text = std::getenv("QV_FUZZ_ITERATIONS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : aDefault;
}

const char* const kKeys[] = {"fullfontname", "fontname", "family", "foundry", "installed", "loaded", "regular",
                             "italic", "monospaced", "symbol", "variation", "available", "weight", "width",
                             "classification", "color", "features", "features2", "features3", "tags", "comment"};
const char* const kSuffixes[] = {"", "op", "r"};
const std::string kValues[] = {"like", "between", "is", "isnot", "below", "above", "0x7FFFFFFF", "$FFFFFFFF",
                                "-2147483648", "99999999999", "'", "''", "%", "_", "\\", "-", ",", " , ", "\"",
                                "'); DROP TABLE fonts; --", "x' OR 1=1 --", "[fields]", "=", ";", "\xC3\xA4",
                                "\xF0\x9F\x98\x80", "\xFF\xFE", std::string(300, 'n'), std::string("a\0b", 3)};

// A source of random lines: mostly known keys with awkward values, some noise.
std::string RandomSource(std::mt19937& aRandom) {
  std::string text = aRandom() % 8 ? "[fields]\n" : "[ident]\ndispname=x\n";
  const int lines = static_cast<int>(aRandom() % 12);
  for (int i = 0; i < lines; ++i) {
    switch (aRandom() % 6) {
      case 0: text += "[" + std::string(kKeys[aRandom() % std::size(kKeys)]) + "]"; break;
      case 1: {
        std::string noise(aRandom() % 20, ' ');
        for (char& c : noise)
          c = static_cast<char>(aRandom() % 256);
        text += noise;
        break;
      }
      default:
        text += std::string(kKeys[aRandom() % std::size(kKeys)]) + kSuffixes[aRandom() % 3] + "=" +
                kValues[aRandom() % std::size(kValues)] + (aRandom() % 2 ? kValues[aRandom() % std::size(kValues)] : "");
    }
    text += aRandom() % 3 ? "\n" : aRandom() % 2 ? "\r\n" : "\r";
  }
  return text;
}

// A packet of the given payload as it arrives from a pipe: a block of exactly its size.
TQVLMXCommandRef Received(std::uint32_t aCommand, const std::vector<std::uint8_t>& aPayload) {
  TQVLMXCommandRef built(TQVLMXCommand::Create(static_cast<std::uint32_t>(aPayload.size())));
  if (!aPayload.empty())
    built->WriteBytes(0, aPayload.data(), aPayload.size());
  built->SetCommandSig(aCommand);
  TQVLMXPacketBlock block = TQVLMXPacketBlock::Allocate(built->TotalSize());
  std::memcpy(block.Data.get(), built->Block(), built->TotalSize());
  return TQVLMXCommandRef(TQVLMXCommand::CreateFromPacket(std::move(block), built->TotalSize()));
}

// A plausible payload of one of the view generator's commands, then mutated.
std::vector<std::uint8_t> RandomPayload(std::mt19937& aRandom, std::uint32_t aCommand) {
  std::vector<std::uint8_t> payload;
  if (aCommand == cmdVCMP) {
    TQVLMXCommandRef compile = BuildCompileRequest(aRandom(), Utf8ToUtf16(RandomSource(aRandom)));
    payload.assign(compile->Payload().begin(), compile->Payload().end());
  } else if (aCommand == cmdVRDY) {
    TQVLMXCommandRef ready = BuildViewReady(aRandom(), std::string(aRandom() % 40, 'a'), std::string(aRandom() % 3, 'b'),
                                            std::string(aRandom() % 40, 'c'));
    payload.assign(ready->Payload().begin(), ready->Payload().end());
  } else {
    payload.resize(TViewRequestHeader::kSize);
    for (std::uint8_t& b : payload)
      b = aRandom() % 4 ? 0 : static_cast<std::uint8_t>(aRandom());
  }
  switch (aRandom() % 5) {
    case 0: payload.resize(aRandom() % (payload.size() + 1)); break;  // cut short
    case 1:
      if (payload.size() >= 8)
        for (std::size_t i = 4; i < 8; ++i)
          payload[i] = 0xFF;  // a huge count or size
      break;
    case 2:
      for (int i = 0; i < 4 && !payload.empty(); ++i)
        payload[aRandom() % payload.size()] = static_cast<std::uint8_t>(aRandom());
      break;
    default: break;
  }
  return payload;
}

const std::uint32_t kCommands[] = {cmdVCMP, cmdACTI, cmdVDEL, cmdVNAM, cmdVREN, cmdVGRP, cmdVRER, cmdVLST, cmdVSRC};

TEST(ViewGeneratorFuzz, PacketReadersAndCompilerTakeAnyInput) {
  std::mt19937 random(20);
  const int iterations = Iterations(20000);
  for (int i = 0; i < iterations; ++i) {
    const std::uint32_t command = i % 3 == 0 ? cmdVRDY : kCommands[random() % std::size(kCommands)];
    const std::vector<std::uint8_t> payload = RandomPayload(random, command);
    TQVLMXCommandRef packet = Received(command, payload);
    std::int32_t id = 0;
    std::u16string source;
    if (ReadCompileRequest(*packet, id, source)) {
      ASSERT_GE(payload.size(), 8 + 2 * source.size());
    }
    TViewReadyBlocks blocks;
    if (ReadViewReady(*packet, blocks)) {
      std::uint64_t total = 16;
      for (std::uint32_t size : blocks.Sizes)
        total += size;
      ASSERT_LE(total, payload.size());
      // Every byte of every block lies inside the packet (the sanitizer checks the reads).
      volatile std::uint8_t sink = 0;
      for (int b = 0; b < 3; ++b)
        for (std::uint32_t k = 0; k < blocks.Sizes[b]; ++k)
          sink = sink ^ blocks.Blocks[b][k];
    }
    if (packet->PayloadSize() == TViewRequestHeader::kSize) {
      const TViewRequestHeader header = TViewRequestHeader::Decode(packet->Payload().data());
      ASSERT_LE(header.ViewName.size(), TViewRequestHeader::kNameChars);
    }
    TViewCompiler compiler;
    std::string statement;
    if (compiler.Compile(RandomSource(random), statement)) {
      // Every client value is quoted: apostrophes pair up, so the text never
      // leaves a literal open.
      ASSERT_EQ(std::count(statement.begin(), statement.end(), '\'') % 2, 0) << statement;
    }
  }
}

class ViewGeneratorServiceFuzz : public ViewServiceTest {};

TEST_F(ViewGeneratorServiceFuzz, TheNodeLetsEveryHostileRequestGoAndStillAnswers) {
  LoadCatalogue();
  std::unique_ptr<RawClient> client = Connect();
  std::mt19937 random(21);
  const int iterations = Iterations(400);
  for (int i = 0; i < iterations; ++i) {
    const std::uint32_t command = kCommands[random() % std::size(kCommands)];
    const std::vector<std::uint8_t> payload = RandomPayload(random, command);
    TQVLMXCommandRef packet(TQVLMXCommand::Create(static_cast<std::uint32_t>(payload.size())));
    if (!payload.empty())
      packet->WriteBytes(0, payload.data(), payload.size());
    ASSERT_TRUE(Send(*client, command, std::move(packet)));
    // Drain what comes back so that the pipe never fills.
    while (client->Receive(0)) {
    }
  }
  ASSERT_TRUE(Eventually([&] { return Node().PendingCount() == 0 && Pool().JobCount() == 0; }));
  while (client->Receive(200)) {
  }
  std::unique_ptr<RawClient> fresh = Connect();
  ASSERT_TRUE(SendHeader(*fresh, cmdACTI, 7, u"%active%"));
  EXPECT_EQ(Receive(*fresh).FontIds(), (std::vector<std::int64_t>{-1, -1, 1, 3, 11}));
  EXPECT_EQ(Sql(Catalogue(), "SELECT count(*) FROM fonts"), "13\n");
  ASSERT_TRUE(Eventually([&] { return Node().PendingCount() == 0; }));
}

} // namespace viewgenerator_fuzz
} // namespace
} // namespace qv::testing
