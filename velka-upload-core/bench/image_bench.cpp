// The export's share of the work on a full ATmega2560 program: 253952
// bytes of Intel HEX (16-byte records, type-02 segments as avr-objcopy
// writes them, about 700 KiB of text) read into the flash image, and the
// image packed onto a 1 MiB template.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <velka/upload/image.hpp>
#include <velka/upload/payload.hpp>

namespace {

// Measures two steps of the export separately: parsing HEX text into a flash image, and packing
// that image onto a template. This function makes the input, a valid HEX text with computed
// checksums and a fixed byte pattern, so that runs are comparable. program() holds the text for
// both benchmarks, and each prepares its input before its timed loop.
std::string full_program_hex(std::uint32_t size) {
  std::string text;
  for (std::uint32_t address = 0; address < size; address += 16) {
    // Data records hold 16-bit offsets, so each further 64 KiB needs a new segment base, in units
    // of 16 bytes. Address 0x10000 gives segment 0x1000, sum 0x14 and the line :020000021000EC.
    if (address % 0x10000 == 0 && address != 0) {
      const std::uint16_t segment = static_cast<std::uint16_t>(address >> 4);
      const std::uint8_t sum = static_cast<std::uint8_t>(0x02 + 0x02 + (segment >> 8) + (segment & 0xFF));
      text += fmt::format(":02000002{:04X}{:02X}\n", segment, static_cast<std::uint8_t>(0x100 - sum));
    }
    const std::uint16_t offset = static_cast<std::uint16_t>(address);
    std::uint8_t sum = static_cast<std::uint8_t>(16 + (offset >> 8) + (offset & 0xFF));
    std::string line = fmt::format(":10{:04X}00", offset);
    for (int i = 0; i < 16; ++i) {
      const auto b = static_cast<std::uint8_t>(address * 7 + static_cast<std::uint32_t>(i));
      sum = static_cast<std::uint8_t>(sum + b);
      line += fmt::format("{:02X}", b);
    }
    // The cast turns 0x100 into 00 when the sum is already zero.
    text += line + fmt::format("{:02X}\n", static_cast<std::uint8_t>(0x100 - sum));
  }
  return text + ":00000001FF\n";
}

// Built on the first call and kept, so the returned reference stays valid for both benchmarks.
const std::string& program() {
  static const std::string text = full_program_hex(253952);
  return text;
}

void BM_FlashImageFromHex(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) {
    auto image = velka::upload::flash_image_from_hex(text, 256, 253952);
    benchmark::DoNotOptimize(image);
  }
  // Throughput counts characters of HEX text, not bytes of flash.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FlashImageFromHex)->Unit(benchmark::kMillisecond);

void BM_PackUploader(benchmark::State& state) {
  auto image = velka::upload::flash_image_from_hex(program(), 256, 253952);
  std::vector<std::uint8_t> tmpl(1 << 20, 0);
  tmpl[0] = 'M';
  tmpl[1] = 'Z';
  velka::upload::UploaderPayload payload;
  payload.image = image->bytes;
  payload.program_bytes = image->data_bytes;
  payload.profile = *velka::upload::select_target_profile("atmega2560", "wiring", 115200, 253952);
  payload.project_name = "Bench";
  payload.studio_version = "2.2.0";
  for (auto _ : state) {
    auto packed = velka::upload::pack_uploader(tmpl, payload);
    benchmark::DoNotOptimize(packed);
  }
}
BENCHMARK(BM_PackUploader)->Unit(benchmark::kMillisecond);

}  // namespace
