// The Modbus RTU slave of a serial channel (function codes 01 to 06, 15, 16)
// over the PLC memory areas of the generated runtime.
#include <velkac/runtime/comm.hpp>

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace velkac::runtime {
namespace {

// @N@ channel, @ID@ station, @BAUD@, @LIMIT@ frame limit, @P@ ... @R@ sizes.
constexpr std::string_view kModbusTemplate = R"(// Modbus RTU Slave — Serial@N@ (slave id=@ID@, baud=@BAUD@)
// 주소 규약: 코일 0~4999, 보유 레지스터 0~5999. 메모리 밖 읽기는 0, 메모리 밖 쓰기는 예외 02.
static uint8_t _mb@N@_buf[256];

// Modbus 표준 CRC-16 (시작 0xFFFF, 다항식 0xA001 반사).
static uint16_t _mb@N@_crc(const uint8_t* bytes, uint16_t count) {
    uint16_t crc = 0xFFFF;
    for (uint16_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (uint8_t k = 0; k < 8; k++) {
            if (crc & 1u) { crc = (uint16_t)((crc >> 1) ^ 0xA001u); } else { crc = (uint16_t)(crc >> 1); }
        }
    }
    return crc;
}

// P (m = 0) 또는 M (m = 1) 의 비트 칸. 크기 밖이거나 M 이 할당되지 않았으면 없음.
static uint8_t* _mb@N@_pm(uint8_t m, uint16_t i) {
    if (m == 0) { return ((uint32_t)i < @P@UL) ? &P[i] : (uint8_t*)0; }
    if (M == 0 || (uint32_t)i >= @M@UL) { return (uint8_t*)0; }
    return (uint8_t*)&M[i];
}

// 보유 레지스터 2000~4999 의 워드 칸: D, C, T.
static int16_t* _mb@N@_wp(uint16_t a) {
    uint16_t i;
    if (a < 3000u) {
        i = (uint16_t)(a - 2000u);
        if (D == 0 || (uint32_t)i >= @D@UL) { return (int16_t*)0; }
        return &D[i];
    }
    if (a < 4000u) {
        i = (uint16_t)(a - 3000u);
        return ((uint32_t)i < @C@UL) ? &C[i] : (int16_t*)0;
    }
    i = (uint16_t)(a - 4000u);
    return ((uint32_t)i < @T@UL) ? &T[i] : (int16_t*)0;
}

// 코일의 바이트 칸: P/M (0~1999), 카운터 완료 비트 (3000~3999), 타이머 완료 비트 (4000~4999).
static uint8_t* _mb@N@_cb(uint16_t a) {
    uint16_t i;
    if (a < 1000u) { return _mb@N@_pm(0, a); }
    if (a < 2000u) { return _mb@N@_pm(1, (uint16_t)(a - 1000u)); }
    if (a >= 3000u && a < 4000u) {
        i = (uint16_t)(a - 3000u);
        return ((uint32_t)i < @CD@UL) ? &_c_done[i] : (uint8_t*)0;
    }
    if (a >= 4000u && a < 5000u) {
        i = (uint16_t)(a - 4000u);
        return ((uint32_t)i < @T@UL) ? &_t_done[i] : (uint8_t*)0;
    }
    return (uint8_t*)0;
}

static uint8_t _mb@N@_read_bit(uint16_t a) {
    if (a >= 2000u && a < 3000u) {
        int16_t* w = _mb@N@_wp((uint16_t)(2000u + (a - 2000u) / 16u));
        return w ? (uint8_t)(((uint16_t)*w >> ((a - 2000u) % 16u)) & 1u) : 0;
    }
    uint8_t* c = _mb@N@_cb(a);
    return (c && *c) ? 1 : 0;
}

static uint8_t _mb@N@_write_bit(uint16_t a, uint8_t v, uint8_t go) {
    if (a >= 2000u && a < 3000u) {
        int16_t* w = _mb@N@_wp((uint16_t)(2000u + (a - 2000u) / 16u));
        if (!w) { return 2; }
        if (go) {
            uint16_t mask = (uint16_t)(1u << ((a - 2000u) % 16u));
            uint16_t x = (uint16_t)*w;
            x = v ? (uint16_t)(x | mask) : (uint16_t)(x & (uint16_t)~mask);
            *w = (int16_t)x;
        }
        return 0;
    }
    uint8_t* c = _mb@N@_cb(a);
    if (!c) { return 2; }
    if (go) { *c = v ? 1 : 0; }
    return 0;
}

static uint16_t _mb@N@_read_word(uint16_t r) {
    uint16_t v = 0;
    if (r < 2000u) {
        uint8_t m = (r < 1000u) ? 0 : 1;
        uint16_t first = (uint16_t)((r - (m ? 1000u : 0u)) * 16u);
        for (uint8_t k = 0; k < 16; k++) {
            uint8_t* c = _mb@N@_pm(m, (uint16_t)(first + k));
            if (c && *c) { v |= (uint16_t)(1u << k); }
        }
        return v;
    }
    if (r < 5000u) {
        int16_t* w = _mb@N@_wp(r);
        return w ? (uint16_t)*w : 0;
    }
    uint16_t k = (uint16_t)((r - 5000u) / 2u);
    if (R == 0 || (uint32_t)k >= @R@UL) { return 0; }
    uint32_t bits;
    float f = R[k];
    memcpy(&bits, &f, 4);
    return ((r - 5000u) % 2u) ? (uint16_t)(bits >> 16) : (uint16_t)(bits & 0xFFFFu);
}

static uint8_t _mb@N@_write_word(uint16_t r, uint16_t v, uint8_t go) {
    if (r < 2000u) {
        uint8_t m = (r < 1000u) ? 0 : 1;
        uint16_t first = (uint16_t)((r - (m ? 1000u : 0u)) * 16u);
        if (!_mb@N@_pm(m, first)) { return 2; }
        for (uint8_t k = 0; k < 16; k++) {
            uint8_t bit = (uint8_t)((v >> k) & 1u);
            uint8_t* c = _mb@N@_pm(m, (uint16_t)(first + k));
            if (!c) {
                if (bit) { return 2; }
                continue;
            }
            if (go) { *c = bit; }
        }
        return 0;
    }
    if (r < 5000u) {
        int16_t* w = _mb@N@_wp(r);
        if (!w) { return 2; }
        if (go) { *w = (int16_t)v; }
        return 0;
    }
    uint16_t k = (uint16_t)((r - 5000u) / 2u);
    if (R == 0 || (uint32_t)k >= @R@UL) { return 2; }
    if (go) {
        uint32_t bits;
        float f = R[k];
        memcpy(&bits, &f, 4);
        if ((r - 5000u) % 2u) { bits = (bits & 0x0000FFFFUL) | ((uint32_t)v << 16); }
        else { bits = (bits & 0xFFFF0000UL) | v; }
        memcpy(&f, &bits, 4);
        R[k] = f;
    }
    return 0;
}

void _mb@N@_poll(void) {
    if (Serial@N@.available() <= 0) { return; }
    uint16_t count = 0;
    unsigned long start = millis();
    unsigned long last = start;
    while (count < 256u) {
        unsigned long now = millis();
        if ((unsigned long)(now - start) >= @LIMIT@UL) { break; }
        if (Serial@N@.available() > 0) {
            _mb@N@_buf[count++] = (uint8_t)Serial@N@.read();
            last = now;
        } else if ((unsigned long)(now - last) >= 10UL) {
            break;
        }
    }
    uint8_t len = (uint8_t)count;
    if (len < 8) { return; }
    if (_mb@N@_buf[0] != @ID@) { return; }
    uint16_t crc = _mb@N@_crc(_mb@N@_buf, (uint16_t)(len - 2));
    if (_mb@N@_buf[len - 2] != (uint8_t)(crc & 0xFFu) || _mb@N@_buf[len - 1] != (uint8_t)(crc >> 8)) { return; }

    uint8_t fc = _mb@N@_buf[1];
    uint16_t addr = (uint16_t)(((uint16_t)_mb@N@_buf[2] << 8) | _mb@N@_buf[3]);
    uint16_t qty = (uint16_t)(((uint16_t)_mb@N@_buf[4] << 8) | _mb@N@_buf[5]);
    uint16_t rlen = 3;
    uint8_t ex = 0;
    switch (fc) {
        case 1:
        case 2: {
            if (len != 8 || qty < 1u || qty > 2000u) { ex = 3; break; }
            if ((uint32_t)addr + qty > 5000UL) { ex = 2; break; }
            uint8_t bc = (uint8_t)((qty + 7u) / 8u);
            _mb@N@_buf[2] = bc;
            memset(&_mb@N@_buf[3], 0, bc);
            for (uint16_t i = 0; i < qty; i++) {
                if (_mb@N@_read_bit((uint16_t)(addr + i))) { _mb@N@_buf[3 + i / 8u] |= (uint8_t)(1u << (i % 8u)); }
            }
            rlen = (uint16_t)(3u + bc);
            break;
        }
        case 3:
        case 4: {
            if (len != 8 || qty < 1u || qty > 125u) { ex = 3; break; }
            if ((uint32_t)addr + qty > 6000UL) { ex = 2; break; }
            _mb@N@_buf[2] = (uint8_t)(qty * 2u);
            for (uint16_t i = 0; i < qty; i++) {
                uint16_t v = _mb@N@_read_word((uint16_t)(addr + i));
                _mb@N@_buf[3 + 2u * i] = (uint8_t)(v >> 8);
                _mb@N@_buf[4 + 2u * i] = (uint8_t)(v & 0xFFu);
            }
            rlen = (uint16_t)(3u + 2u * qty);
            break;
        }
        case 5:
        case 15: {
            if (fc == 5) {
                if (len != 8 || _mb@N@_buf[5] != 0x00 || (_mb@N@_buf[4] != 0xFF && _mb@N@_buf[4] != 0x00)) { ex = 3; break; }
                qty = 1;
            } else {
                if (qty < 1u || qty > 1968u) { ex = 3; break; }
                if (_mb@N@_buf[6] != (uint8_t)((qty + 7u) / 8u) || (uint16_t)len != 9u + _mb@N@_buf[6]) { ex = 3; break; }
            }
            if ((uint32_t)addr + qty > 5000UL) { ex = 2; break; }
            for (uint8_t go = 0; go < 2 && !ex; go++) {
                for (uint16_t i = 0; i < qty; i++) {
                    uint8_t v = (fc == 5) ? (uint8_t)(_mb@N@_buf[4] == 0xFF) : (uint8_t)((_mb@N@_buf[7 + i / 8u] >> (i % 8u)) & 1u);
                    if (_mb@N@_write_bit((uint16_t)(addr + i), v, go)) { ex = 2; break; }
                }
            }
            rlen = 6;
            break;
        }
        case 6:
        case 16: {
            if (fc == 6) {
                if (len != 8) { ex = 3; break; }
                qty = 1;
            } else {
                if (qty < 1u || qty > 123u) { ex = 3; break; }
                if (_mb@N@_buf[6] != (uint8_t)(qty * 2u) || (uint16_t)len != 9u + 2u * qty) { ex = 3; break; }
            }
            if ((uint32_t)addr + qty > 6000UL) { ex = 2; break; }
            for (uint8_t go = 0; go < 2 && !ex; go++) {
                for (uint16_t i = 0; i < qty; i++) {
                    uint16_t v = (fc == 6)
                        ? (uint16_t)(((uint16_t)_mb@N@_buf[4] << 8) | _mb@N@_buf[5])
                        : (uint16_t)(((uint16_t)_mb@N@_buf[7 + 2u * i] << 8) | _mb@N@_buf[8 + 2u * i]);
                    if (_mb@N@_write_word((uint16_t)(addr + i), v, go)) { ex = 2; break; }
                }
            }
            rlen = 6;
            break;
        }
        default:
            ex = 1;
            break;
    }
    if (ex) {
        _mb@N@_buf[1] = (uint8_t)(fc | 0x80u);
        _mb@N@_buf[2] = ex;
        rlen = 3;
    }
    crc = _mb@N@_crc(_mb@N@_buf, rlen);
    _mb@N@_buf[rlen] = (uint8_t)(crc & 0xFFu);
    _mb@N@_buf[rlen + 1] = (uint8_t)(crc >> 8);
    Serial@N@.write(_mb@N@_buf, (size_t)(rlen + 2u));
    Serial@N@.flush();
}
)";

// Works on a copy of the template and replaces each mark in the order of the list. The at signs on
// both sides belong to the mark, so C cannot match inside the mark for CD. A mark without an entry
// in the list would stay in the generated source and break its build, so template and list must be
// changed together.
std::string fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    const std::string mark = "@" + std::string(name) + "@";
    // The search resumes behind the inserted value, so a value is not searched again for its own
    // mark and the loop ends even if the value contained it. A later pair does scan earlier
    // values, which is harmless for the decimal numbers passed here.
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
      out.replace(at, mark.size(), value);
  }
  return out;
}

// Rounds up without forming a + b - 1, which could overflow: 7 / 2 gives 3 with a remainder, so 4.
// The divisor must not be 0, which is why the callers below replace a baud of 0.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

// Counts the start bit, the data bits, one parity bit if parity is used, and the stop bits. 8N1
// gives 1 + 8 + 0 + 1 = 10 and 8E1 gives 11.
std::uint32_t bits_per_character(const CommChannel& channel) {
  return 1u + channel.data_bits + (channel.parity == Parity::None ? 0u : 1u) + channel.stop_bits;
}

// Longest time in milliseconds that the generated poll keeps collecting one frame. The poll waits
// inside its receive loop, so this value also bounds how long reception can hold up the sketch's
// main loop. It has to exceed the time a full 256-byte buffer needs on the wire, or long requests
// would be cut off.
std::uint32_t modbus_frame_limit_ms(const CommChannel& channel) {
  // A baud of 0 counts as 1, which avoids a division by zero and yields a very long limit instead.
  const std::uint32_t baud = channel.baud == 0 ? 1 : channel.baud;
  // Time for 256 characters, with the factor 1000 turning seconds into milliseconds. At 9600 baud
  // and 8N1 this is 2560000 / 9600, rounded up to 267.
  const std::uint32_t q = ceil_div(256000u * bits_per_character(channel), baud);
  // Adds half again as margin, in integers and rounded up, then 10 ms, the same length as the
  // silent gap that ends a frame in the poll. 267 becomes 801 / 2, so 401, and then 411.
  const std::uint32_t limit = ceil_div(3 * q, 2) + 10;
  // The floor matters at high rates: 115200 baud and 8N1 gives q = 23, then 35 + 10 = 45, which is
  // raised to 50.
  return limit < 50 ? 50 : limit;
}

// Same calculation as for Modbus, but with a larger character budget and a larger fixed allowance,
// so the two limits must not be swapped.
std::uint32_t cnet_frame_limit_ms(const CommChannel& channel) {
  const std::uint32_t baud = channel.baud == 0 ? 1 : channel.baud;
  // At 9600 baud and 8N1 this is 2600000 / 9600, rounded up to 271.
  const std::uint32_t q = ceil_div(260000u * bits_per_character(channel), baud);
  // 271 becomes 813 / 2, so 407, and then 437.
  const std::uint32_t limit = ceil_div(3 * q, 2) + 30;
  // At 250000 baud and 8N1, q is 11 and the sum 17 + 30 = 47, so the floor of 50 applies.
  return limit < 50 ? 50 : limit;
}

// The emitted poll gathers bytes until a 10 ms gap, the time limit or a full buffer, and drops a
// frame with a foreign station number or a bad CRC without a reply. Address and quantity are
// copied out first because the reply is built in the same buffer. Writes run twice over the whole
// range: the pass with go = 0 only checks, the pass with go = 1 stores, so a request that touches
// a bad address changes nothing. The sizes become literals in the text, so a changed memory layout
// needs the text emitted again.
std::string emit_modbus_rtu_slave(unsigned channel_number, const CommChannel& channel, const SlaveAreaSizes& sizes) {
  return fill(kModbusTemplate, {{"N", std::to_string(channel_number)},
                                {"ID", std::to_string(channel.slave_id)},
                                {"BAUD", std::to_string(channel.baud)},
                                {"LIMIT", std::to_string(modbus_frame_limit_ms(channel))},
                                {"P", std::to_string(sizes.p)},
                                {"M", std::to_string(sizes.m)},
                                {"D", std::to_string(sizes.d)},
                                {"C", std::to_string(sizes.c)},
                                {"CD", std::to_string(sizes.counter_count())},
                                {"T", std::to_string(sizes.t)},
                                {"R", std::to_string(sizes.r)}});
}

}  // namespace velkac::runtime
