// EEPROM retention: the file-scope code of ladder_generated.h that keeps
// retained PLC memory in the board's EEPROM (restore at start-up, save of
// changed values at scan end, power-fail shutdown at scan start) and the
// three call lines the set-up and scan functions carry.
#pragma once

#include <cstdint>
#include <string>

#include <velkac/project/project.hpp>

namespace velkac {

// EEPROM image: data of the entries anywhere below the footer, then the
// footer (magic, layout signature, checksum), each little-endian.
inline constexpr std::uint32_t kRetainFooterMagicAddr = 4088;
inline constexpr std::uint32_t kRetainSignatureAddr = 4090;
inline constexpr std::uint32_t kRetainChecksumAddr = 4094;
// "VR"; never all-ones, so a blank EEPROM does not match.
inline constexpr std::uint16_t kRetainFooterMagic = 0x5256;

struct RetainTexts {
  std::string section;         // file-scope code
  std::string load_call;       // in the first ladder's set-up function
  std::string powerfail_call;  // at the start of the first ladder's scan
  std::string save_call;       // at the end of the first ladder's scan
  friend bool operator==(const RetainTexts&, const RetainTexts&) = default;
};

// Anything set at all: an option, the power pin, a detection time or an
// entry.
bool retain_configured(const RetainConfig& retain);

// 32-bit FNV-1a over option1, option2 and, per entry, its area letter and
// start, end and eeprom_addr (4 bytes each, least significant first).
std::uint32_t retain_layout_signature(const RetainConfig& retain);

// Both count words of a counter (n, and n + 1 for a 32-bit one) lie inside
// retained C ranges.
bool counter_words_retained(const RetainConfig& retain, std::uint32_t n, bool is_dc);

// The retention code; all four texts are empty when nothing is configured.
// `loaded_flag` adds velka_retain_loaded, set by a successful restore.
RetainTexts emit_retain_section(const RetainConfig& retain, bool loaded_flag);

enum class RetainSaveForm : std::uint8_t {
  CompareAndUpdate,  // write differing bytes and set `changed`
  PlainUpdate,       // write every byte
};

// Appends the save loop of one entry.
void emit_retain_save_entry(std::string& out, const RetainEntry& entry, RetainSaveForm form);

}  // namespace velkac
