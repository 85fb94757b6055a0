// Option-module analog inputs: the X round robin over the converter and
// the F PT100 scan.
#include <algorithm>

#include <fmt/format.h>

#include <support/numbers.hpp>
#include <velkac/codegen/ladder.hpp>

#include "internal.hpp"
#include "modules.hpp"

namespace velkac {

using namespace cg;

namespace {

// The pin text must be a plain number that fits in eight bits; a pin with any other text has no
// channel and both users below skip it.
std::optional<std::uint8_t> channel_of(const Pin& pin) {
  auto n = support::parse_u8(pin.arduino_pin);
  if (!n) return std::nullopt;
  return *n;
}

// The element and cast of the channel's pin, when it is usable.
std::optional<std::pair<std::string, std::string>> channel_target(const std::vector<Pin>& module_pins,
                                                                  unsigned channel) {
  for (const Pin& p : module_pins) {
    if (p.direction != PinDirection::IN) continue;
    auto c = channel_of(p);
    if (!c || *c != channel) continue;
    // The first input pin with this channel number decides. When it is unused or has no ladder
    // element the result is empty, and a later duplicate is not tried.
    if (!p.usepin || !p.ldindex) return std::nullopt;
    return std::make_pair(format_ld_element(*p.ldindex), std::string(p.ldindex->area == LdArea::R ? "(float)" : "(int16_t)"));
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> collect_module_slots(const std::vector<Pin>& module_pins, PinKind kind) {
  std::vector<std::uint8_t> slots;
  for (const Pin& p : module_pins) {
    if (p.direction != PinDirection::IN || p.kind != kind) continue;
    // Four channels share a slot, so channels 4 to 7 all give slot 1. Neither usepin nor ldindex
    // is tested, so a slot is still scanned when none of its pins has a target.
    if (auto c = channel_of(p)) slots.push_back(static_cast<std::uint8_t>(*c / 4));
  }
  std::sort(slots.begin(), slots.end());
  // std::unique drops equal neighbours only, so it relies on the sort before it.
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  return slots;
}

std::string x_module_state() {
  return "// X 모듈 아날로그 입력 라운드 로빈 상태: 스캔마다 한 채널, 네 스캔이 한 주기.\n"
         "// 변환 시간 게이트: 코어의 대기 없는 요청은 변환 완료를 기다리지 않고\n"
         "// 진행 중인 변환을 보호하지도 않는다. 트랜잭션마다 변환이 다시 시작되므로\n"
         "// 변환보다 빠른 스캔에서는 채널 값이 뒤섞였다.\n"
         "// 게이트는 마지막 요청 뒤 변환 시간이 지났을 때만 다음 트랜잭션을 시작한다\n"
         "// (코어 주석이 호출자의 몫으로 적어 둔 조건).\n"
         "// 두 매크로는 같은 샘플 속도를 가리켜야 하며 한 상수에서 나온다.\n"
         "// _DOLMIR_AI_SPS: ADC 샘플 속도, _DOLMIR_AI_CONV_US: 한 번의 변환 시간(us).\n"
         "// 128 SPS 변환 한 번은 7.8 ms 걸린다.\n"
         "#define _DOLMIR_AI_SPS KANALOG_SPS_128\n"
         "#define _DOLMIR_AI_CONV_US 8000UL\n"
         "static uint8_t _dolmir_ai_cur;\n"
         "static uint8_t _dolmir_ai_boot;\n"
         "static uint32_t _dolmir_ai_last;\n\n";
}

std::string x_module_priming(const std::vector<std::uint8_t>& slots) {
  std::string out = "    // X 모듈 프라이밍: 슬롯마다 채널 0 변환 요청, 반환 값은 버린다.\n"
                    "    // 변환 속도는 코어 기본값과 무관하게 게이트 상수와 맞도록 명시한다.\n"
                    "    analogReadInit(_DOLMIR_AI_SPS);\n";
  for (std::uint8_t s : slots) out += fmt::format("    (void)ladderAnalogScanStep({});\n", 4 * s);
  // Channel 0 has just been requested, so the round robin goes on with channel 1. The time stamp
  // starts the first conversion's gate.
  out += "    _dolmir_ai_cur = 1;\n    _dolmir_ai_last = micros();\n";
  return out;
}

std::string x_round_robin(const std::vector<std::uint8_t>& slots, const std::vector<Pin>& module_pins) {
  std::string out = "\n    // X 아날로그 입력 라운드 로빈: 스캔마다 모듈당 SPI 트랜잭션 한 번, 반환 값은 앞서 요청한 채널의 값.\n"
                    "    // 변환 시간 게이트: 마지막 요청 뒤 _DOLMIR_AI_CONV_US가 지나기 전에는 SPI 버스를 전혀 건드리지 않는다\n"
                    "    // (진행 중인 변환을 끊지 않고 값은 그대로 둔다).\n"
                    "    // 부호 없는 뺄셈이라 49.7일 뒤 micros()가 한 바퀴 돌아도 경과 시간이 맞다.\n"
                    "    if ((uint32_t)(micros() - _dolmir_ai_last) >= _DOLMIR_AI_CONV_US) {\n"
                    "        if (!_dolmir_ai_boot) {\n"
                    "            _dolmir_ai_boot = 1;\n"
                    "            // 부팅 뒤 첫 스캔: 슬롯마다 채널 0을 다시 요청하고 첫 변환은 버린다.\n";
  // This branch leaves _dolmir_ai_cur at 1, as priming set it. The next scan to pass the gate
  // therefore requests channel 1 and receives channel 0.
  for (std::uint8_t s : slots) out += fmt::format("            (void)ladderAnalogScanStep({});\n", 4 * s);
  out += "        } else {\n            switch (_dolmir_ai_cur) {\n";
  for (unsigned c = 0; c < 4; ++c) {
    out += fmt::format("            case {}:\n", c);
    for (std::uint8_t s : slots) {
      const std::string call = fmt::format("ladderAnalogScanStep({})", 4 * s + c);
      // Each call requests channel c but returns the one requested before it, which is (c + 3) %
      // 4. For slot 1 and c = 2 the call asks for channel 6 and its result goes to the element of
      // channel 5; for c = 0 it goes to channel 7. Without a target the call is still emitted,
      // because it makes the request that the next case reads.
      if (auto target = channel_target(module_pins, 4 * s + (c + 3) % 4))
        out += fmt::format("                {} = {}{};\n", target->first, target->second, call);
      else
        out += fmt::format("                (void){};\n", call);
    }
    out += "                break;\n";
  }
  out += "            }\n            _dolmir_ai_cur = (uint8_t)((_dolmir_ai_cur + 1) & 3);\n        }\n";
  out += "        // 요청 트랜잭션의 끝을 변환 시작으로 본다 (보수적: 실제 변환은 그 뒤에 시작).\n";
  out += "        _dolmir_ai_last = micros();\n    }\n";
  return out;
}

std::string pt100_scan(const std::vector<std::uint8_t>& slots, const std::vector<Pin>& module_pins) {
  std::string out = "\n    // F PT100 입력: 슬롯마다 스캔당 KPT100 호출 한 번, 네 채널을 한꺼번에 저장 (섭씨 x 10).\n";
  for (std::uint8_t s : slots) {
    // The braces give each slot its own _pt, so several slots can follow one another in the same
    // function. The scan takes the slot number itself, unlike the X calls, which take a channel
    // number.
    out += fmt::format("    {{\n        int _pt[4];\n        ladderPt100Scan({}, _pt);\n", s);
    for (unsigned c = 0; c < 4; ++c)
      if (auto target = channel_target(module_pins, 4 * s + c))
        out += fmt::format("        {} = {}_pt[{}];\n", target->first, target->second, c);
    out += "    }\n";
  }
  return out;
}

}  // namespace velkac
