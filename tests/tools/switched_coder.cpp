// switched_coder.cpp - a test tool: SorvikC or SorvikD with the runs' internal switches set, so
// that tests can compare the general and the dedicated loops, the counter stores, and model
// texts that no preset gives.
// Usage: switched_coder encode|decode [--general-loops] [--counter-store auto|full|compact|compact-then-full]
//                       [--model SEQUENCE_MODEL_TEXT] (encode only) PROGRAM_OPTIONS... -o OUT IN
// The program options are SorvikC's or SorvikD's; the output must be a file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder_run.h"
#include "encoder.h"
#include "error.h"
#include "output_file.h"
#include "sorvikc_options.h"
#include "sorvikd_options.h"

using namespace sorvik::internal;

namespace {

bool ParseStore(const char* text, CounterStoreChoice* choice) {
  static const struct {
    const char* name;
    CounterStoreChoice choice;
  } kStores[] = {{"auto", CounterStoreChoice::kAuto},
                 {"full", CounterStoreChoice::kFull},
                 {"compact", CounterStoreChoice::kCompact},
                 {"compact-then-full", CounterStoreChoice::kCompactThenFull}};
  for (const auto& store : kStores) {
    if (std::strcmp(text, store.name) != 0) continue;
    *choice = store.choice;
    return true;
  }
  return false;
}

void Encode(int argc, const char* const* argv, const CodingSwitches& switches, const char* model) {
  EncoderOptions options = ParseEncoderOptions(argc, argv);
  if (!options.hasOutputPath) FatalLine(ErrorCode::kUsage, "switched_coder: give -o\n");
  EncodeRequest request;
  request.inputPath = options.inputPath;
  request.sequenceModelText = model != nullptr ? model : options.sequenceModelText;
  request.nParts = options.nParts;  // kPartsNotChosen is the library's PARTS_NOT_CHOSEN
  request.maxProcs = options.maxProcs;
  request.checksum = options.checksum;
  request.switches = switches;
  FILE* input = std::fopen(options.inputPath.c_str(), "rb");
  if (input == nullptr) Fatal(ErrorCode::kIo, "unable to open file \"%s\"", options.inputPath.c_str());
  OutputFile output = OutputFile::Open(options.outputPath);
  RunEncoder(request, input, output);
}

void Decode(int argc, const char* const* argv, const CodingSwitches& switches) {
  DecoderOptions options = ParseDecoderOptions(argc, argv);
  if (options.outputPath.empty()) FatalLine(ErrorCode::kUsage, "switched_coder: give -o\n");
  EncodedFile file(options.inputPath);
  file.ReadHeader();
  DecodeRequest request;
  request.range = ParseRecordRange(options.range);
  request.maxProcs = options.maxProcs;
  request.switches = switches;
  OutputFile output = OutputFile::Open(options.outputPath);
  RunDecoder(file, request, &output);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
    std::fprintf(stderr, "Usage: switched_coder encode|decode [switches] PROGRAM_OPTIONS...\n");
    return 2;
  }
  const bool encode = std::strcmp(argv[1], "encode") == 0;
  CodingSwitches switches;
  const char* model = nullptr;
  int i = 2;
  for (; i < argc; i++) {
    if (std::strcmp(argv[i], "--general-loops") == 0) {
      switches.generalLoops = true;
    } else if (std::strcmp(argv[i], "--counter-store") == 0 && i + 1 < argc) {
      if (!ParseStore(argv[++i], &switches.counterStore)) {
        std::fprintf(stderr, "switched_coder: unknown counter store %s\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc && encode) {
      model = argv[++i];
    } else {
      break;
    }
  }
  // The program's own options follow, parsed as the program parses them (argv[0] stands first).
  std::vector<const char*> rest{argv[0]};
  for (; i < argc; i++) rest.push_back(argv[i]);
  try {
    if (encode)
      Encode(static_cast<int>(rest.size()), rest.data(), switches, model);
    else
      Decode(static_cast<int>(rest.size()), rest.data(), switches);
  } catch (const sorvik::Error& error) {
    std::fputs(error.what(), stderr);
    return 1;
  }
  return 0;
}
