// The monitoring-frame emitter and the memory-write receiver of
// velka_runtime.cpp: one template with placeholders, filled per build.
#include <velkac/runtime/runtime.hpp>

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace velkac::runtime {
namespace {

// Builds the C++ text a board compiles to send its memory areas as periodic frames and to accept
// single-element writes on the same port. monitor_layout turns the area sizes into payload
// offsets, and emit_monitoring_firmware puts those offsets, the counts, the port and the period
// into kTemplate through replace_all. In the generated code a frame may span several calls:
// velka_monitoring_emit keeps a cursor, and _mon_byte_at computes the byte there while adding
// payload bytes to a running CRC, so positions must be requested once each and in order. bit_bytes
// rounds up to whole bytes (9 bits give 2) without an addition that could overflow.
std::uint32_t bit_bytes(std::uint32_t n) { return n / 8 + (n % 8 != 0 ? 1 : 0); }

// M, D and R may be null pointers: with a protocol object of the board core
// (kinds 1 to 3) the core owns them and allocates them only when the user's
// code starts the protocol. Every access below checks the pointer first, so
// a write from the studio never goes through a null pointer into the
// processor's registers.
constexpr std::string_view kTemplate = R"(
// ==== 온라인 모니터링: 프레임 송신기와 메모리 쓰기 수신기 ====
// 프레임: AA 55, 버전 1, 페이로드 길이 (16비트 LE), 순번, 페이로드, 페이로드의 CRC-8 (다항식 0x07, 초기값 0).
// 프레임 버퍼는 없다: 커서만 두고 보낼 때 각 바이트를 메모리 배열에서 계산한다.
// 송신은 availableForWrite() 만큼만 써서 스캔을 막지 않는다.
// M/D/R 은 널일 수 있다 (보드 코어의 프로토콜이 소유하고 아직 할당하지 않은 경우): 읽기는 0, 쓰기는 무시.
static const uint8_t _mon_cnt_bytes[12] = { __CNT_BYTES__ };
static uint8_t _mon_crc = 0;
static unsigned long _mon_last_ms = 0;
static uint8_t _mon_seq = 0;
static uint8_t _mon_sending = 0;
static uint16_t _mon_pos = 0;
static unsigned long _mon_board_ms = 0;
static uint8_t _mon_rx_buf[12];
static uint8_t _mon_rx_len = 0;

// CRC-8 한 바이트 (SMBUS: 다항식 0x07, 반사 없음, 최종 XOR 없음).
static uint8_t _mon_crc8_step(uint8_t crc, uint8_t b) {
    crc ^= b;
    for (uint8_t i = 0; i < 8; i++) {
        crc = (crc & 0x80) ? (uint8_t)((crc << 1) ^ 0x07) : (uint8_t)(crc << 1);
    }
    return crc;
}

// 비트 영역 묶음 한 바이트: 원소 8k..8k+7, 개수 밖은 0.
static uint8_t _mon_pack(const uint8_t* bits, uint32_t count, uint16_t k) {
    uint8_t b = 0;
    uint32_t base = (uint32_t)k * 8u;
    for (uint8_t j = 0; j < 8; j++) {
        uint32_t i = base + j;
        if (i < count && bits[i]) { b |= (uint8_t)(1u << j); }
    }
    return b;
}

static uint8_t _mon_pack_m(uint16_t k) {
    uint8_t b = 0;
    if (M == 0) { return 0; }
    uint32_t base = (uint32_t)k * 8u;
    for (uint8_t j = 0; j < 8; j++) {
        uint32_t i = base + j;
        if (i < __M_CNT__u && M[i]) { b |= (uint8_t)(1u << j); }
    }
    return b;
}

static uint8_t _mon_word_byte(const int16_t* words, uint16_t r) {
    if (words == 0) { return 0; }
    uint16_t v = (uint16_t)words[r >> 1];
    return (r & 1u) ? (uint8_t)(v >> 8) : (uint8_t)(v & 0xFFu);
}

// 현재 프레임의 pos 번째 바이트. 페이로드 바이트는 누적 CRC 에 더한다.
static uint8_t _mon_byte_at(uint16_t pos) {
    if (pos < 6u) {
        switch (pos) {
            case 0: return 0xAA;
            case 1: return 0x55;
            case 2: return 1;
            case 3: return (uint8_t)(__LEN__UL & 0xFFu);
            case 4: return (uint8_t)((__LEN__UL >> 8) & 0xFFu);
            default: return _mon_seq;
        }
    }
    if ((unsigned long)pos >= 6UL + __LEN__UL) { return _mon_crc; }
    uint16_t o = (uint16_t)(pos - 6u);
    uint8_t b;
    if (o < 12u) {
        b = _mon_cnt_bytes[o];
    } else if (o < __P_END__u) {
        b = _mon_pack(P, __P_CNT__u, (uint16_t)(o - 12u));
    } else if (o < __M_END__u) {
        b = _mon_pack_m((uint16_t)(o - __P_END__u));
    } else if (o < __C_END__u) {
        b = _mon_word_byte(C, (uint16_t)(o - __M_END__u));
    } else if (o < __T_END__u) {
        b = _mon_word_byte(T, (uint16_t)(o - __C_END__u));
    } else if (o < __D_END__u) {
        b = _mon_word_byte(D, (uint16_t)(o - __T_END__u));
    } else if (o < __R_END__u) {
        uint16_t r = (uint16_t)(o - __D_END__u);
        b = 0;
        if (R != 0) {
            float f = R[r >> 2];
            uint8_t raw[4];
            memcpy(raw, &f, 4);
            b = raw[r & 3u];
        }
    } else if (o < __BM_END__u) {
        b = (uint8_t)(_mon_board_ms >> (8u * (uint8_t)(o - __R_END__u)));
    } else if (o < __CD_END__u) {
        b = _mon_pack(_c_done, __CD_CNT__u, (uint16_t)(o - __BM_END__u));
    } else if (o < __TDONE_END__u) {
        b = _mon_pack(_t_done, __T_CNT__u, (uint16_t)(o - __CD_END__u));
    } else {
        b = __CAPS__;
    }
    _mon_crc = _mon_crc8_step(_mon_crc, b);
    return b;
}

void velka_monitoring_emit() {
    if (!_mon_sending) {
        unsigned long now = millis();
        if ((unsigned long)(now - _mon_last_ms) < __PERIOD__UL) { return; }
        _mon_last_ms = now;
        _mon_board_ms = now;
        _mon_seq++;
        _mon_crc = 0;
        _mon_pos = 0;
        _mon_sending = 1;
    }
    int budget = __PORT__.availableForWrite();
    while (budget > 0) {
        __PORT__.write(_mon_byte_at(_mon_pos));
        budget--;
        if ((unsigned long)_mon_pos >= 6UL + __LEN__UL) {
            _mon_sending = 0;
            break;
        }
        _mon_pos++;
    }
}

// 수신 버퍼 2..10 바이트의 CRC-8.
static uint8_t _mon_rx_crc8() {
    uint8_t crc = 0;
    for (uint8_t i = 2; i < 11; i++) { crc = _mon_crc8_step(crc, _mon_rx_buf[i]); }
    return crc;
}

// 12바이트 쓰기 프레임을 검사하고 적용한다. 유효하면 1 (범위 밖 번호나 모르는 영역은 효과 없이 소비).
static uint8_t _mon_apply_write() {
    if (_mon_rx_buf[0] != 0xAA || _mon_rx_buf[1] != 0x55 || _mon_rx_buf[2] != 1 || _mon_rx_buf[3] != 1) { return 0; }
    if (_mon_rx_buf[11] != _mon_rx_crc8()) { return 0; }
    uint8_t area = _mon_rx_buf[4];
    uint16_t index = (uint16_t)_mon_rx_buf[5] | (uint16_t)((uint16_t)_mon_rx_buf[6] << 8);
    uint32_t value = (uint32_t)_mon_rx_buf[7] | ((uint32_t)_mon_rx_buf[8] << 8) | ((uint32_t)_mon_rx_buf[9] << 16)
                     | ((uint32_t)_mon_rx_buf[10] << 24);
    switch (area) {
        case 0:
            if (M != 0 && (uint32_t)index < __M_CNT__UL) { M[index] = (value != 0); }
            break;
        case 1:
            if (D != 0 && (uint32_t)index < __D_CNT__UL) { D[index] = (int16_t)(uint16_t)(value & 0xFFFFu); }
            break;
        case 2:
            if ((uint32_t)index < __C_CNT__UL) { C[index] = (int16_t)(uint16_t)(value & 0xFFFFu); }
            break;
        case 3:
            if ((uint32_t)index < __T_CNT__UL) { T[index] = (int16_t)(uint16_t)(value & 0xFFFFu); }
            break;
        case 4:
            if (R != 0 && (uint32_t)index < __R_CNT__UL) {
                float f;
                memcpy(&f, &value, 4);
                R[index] = f;
            }
            break;
        case 5:
            if ((uint32_t)index < __P_CNT__UL) { P[index] = value ? 1 : 0; }
            break;
        default:
            break;
    }
    return 1;
}

void velka_write_recv() {
    while (__PORT__.available() > 0) {
        _mon_rx_buf[_mon_rx_len++] = (uint8_t)__PORT__.read();
        if (_mon_rx_len < 12) { continue; }
        if (_mon_apply_write()) {
            _mon_rx_len = 0;
        } else {
            // 가장 오래된 바이트만 버리고 한 바이트 뒤에서 프레임 시작을 다시 찾는다.
            for (uint8_t i = 0; i < 11; i++) { _mon_rx_buf[i] = _mon_rx_buf[i + 1]; }
            _mon_rx_len = 11;
        }
    }
}
)";

// Replaces each occurrence of name in place. The name must not be empty, because find would then
// match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view name, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(name, at)) != std::string::npos) {
    text.replace(at, name.size(), value);
    // Resumes after the inserted value, so the value itself is not searched again; a value that
    // contained its own name would otherwise be expanded forever.
    at += value.size();
  }
}

}  // namespace

// Each x_end is the payload offset just past that block and so the start of the next one, which is
// how the else-if chain in _mon_byte_at reads them. With p=10, m=20, c=4, t=4, d=8, r=2 the ends
// are 14, 17, 25, 33, 49, 57, then 61, 62 and 63, and len is 64. The block order here and in that
// chain must change together.
MonitorLayout monitor_layout(const AreaSizes& n) {
  MonitorLayout l;
  // The payload starts with the 12 count bytes, two for each of the six areas, so the P bits begin
  // at offset 12.
  l.p_end = 12 + bit_bytes(n.p);
  l.m_end = l.p_end + bit_bytes(n.m);
  l.c_end = l.m_end + 2 * n.c;
  l.t_end = l.c_end + 2 * n.t;
  l.d_end = l.t_end + 2 * n.d;
  l.r_end = l.d_end + 4 * n.r;
  // Four bytes for _mon_board_ms, the millis() value taken when the frame was started, sent low
  // byte first.
  l.bm_end = l.r_end + 4;
  // Sized by n.c, while the firmware packs these bits up to counter_count(). _mon_pack yields 0
  // beyond its count, so the extra bits are still sent and the offsets after them hold.
  l.cd_end = l.bm_end + bit_bytes(n.c);
  l.tdone_end = l.cd_end + bit_bytes(n.t);
  // The last payload byte is the __CAPS__ value. len covers the payload alone: the 6 header bytes
  // and the CRC byte come on top, so a len of 64 is 71 bytes on the wire.
  l.len = l.tdone_end + 1;
  // The same order as the area blocks in the payload, so a reader can rebuild the offsets from the
  // counts.
  const std::uint32_t ordered[6] = {n.p, n.m, n.c, n.t, n.d, n.r};
  for (std::size_t i = 0; i < 6; ++i) {
    // Low byte first, 16 bits per count: 300 is stored as 0x2C, 0x01.
    l.count_bytes[2 * i] = static_cast<std::uint8_t>(ordered[i] & 0xFF);
    l.count_bytes[2 * i + 1] = static_cast<std::uint8_t>((ordered[i] >> 8) & 0xFF);
  }
  return l;
}

std::string_view monitor_port_object(MonitorPort port) {
  switch (port) {
    case MonitorPort::Serial: return "Serial";
    case MonitorPort::Serial1: return "Serial1";
    case MonitorPort::Serial2: return "Serial2";
    case MonitorPort::Serial3: return "Serial3";
  }
  // Reached only for a value that is none of the enumerators. Leaving out a default label lets the
  // compiler warn when a new port has no case.
  return "Serial";
}

// Returns text that uses the memory areas and the done bits by name, so it has to follow their
// declarations in the generated source. Its two public functions are declared by
// emit_runtime_header when its monitoring option is set; that option and the one for the source
// must agree.
std::string emit_monitoring_firmware(const AreaSizes& counts, const MonitoringConfig& monitoring) {
  const MonitorLayout l = monitor_layout(counts);
  std::string cnt_bytes;
  for (std::size_t i = 0; i < l.count_bytes.size(); ++i) {
    if (i > 0) cnt_bytes += ", ";
    // Two hex digits per byte, giving an initialiser such as "0x0A, 0x00, 0x14, 0x00" for 10 P and
    // 20 M elements.
    cnt_bytes += fmt::format("0x{:02X}", l.count_bytes[i]);
  }
  // No placeholder name is part of another and no value contains one, so the order of this list
  // does not affect the result. Keep that true when adding an entry. The template puts suffixes
  // straight after a placeholder, as in __LEN__UL, so numeric values must be bare digits: "64"
  // becomes 64UL.
  const std::vector<std::pair<std::string_view, std::string>> values = {
      {"__TDONE_END__", std::to_string(l.tdone_end)},
      {"__CAPS__", "0x01"},
      {"__PORT__", std::string(monitor_port_object(monitoring.port))},
      {"__PERIOD__", std::to_string(monitoring.period_ms.value_or(100))},
      {"__LEN__", std::to_string(l.len)},
      {"__CNT_BYTES__", cnt_bytes},
      {"__P_END__", std::to_string(l.p_end)},
      {"__M_END__", std::to_string(l.m_end)},
      {"__C_END__", std::to_string(l.c_end)},
      {"__T_END__", std::to_string(l.t_end)},
      {"__D_END__", std::to_string(l.d_end)},
      {"__R_END__", std::to_string(l.r_end)},
      {"__BM_END__", std::to_string(l.bm_end)},
      {"__CD_END__", std::to_string(l.cd_end)},
      {"__P_CNT__", std::to_string(counts.p)},
      {"__M_CNT__", std::to_string(counts.m)},
      {"__C_CNT__", std::to_string(counts.c)},
      // Only counters have a done bit; the other C words send 0.
      {"__CD_CNT__", std::to_string(counts.counter_count())},
      {"__T_CNT__", std::to_string(counts.t)},
      {"__D_CNT__", std::to_string(counts.d)},
      {"__R_CNT__", std::to_string(counts.r)},
  };
  // Drops the line break that follows the opening of the raw string, so the text starts at its
  // first comment.
  std::string text(kTemplate.substr(1));
  for (const auto& [name, value] : values) replace_all(text, name, value);
  return text;
}

}  // namespace velkac::runtime
