// The Cnet slave of a serial channel: individual and continuous reads and
// writes, monitor registration and execution, over M, D, C, T and R.
#include <velkac/runtime/comm.hpp>

#include <fmt/format.h>

#include <array>

namespace velkac::runtime {
namespace {

// Placeholders: I channel, SID station (decimal), SH/SL station in hex,
// BAUD, DL frame limit, M D C T R area sizes. The at sign appears nowhere
// else in the text.
constexpr std::string_view kCnetTemplate = R"(// LS Cnet Slave — Serial@I@ (slave id=@SID@, baud=@BAUD@)
// 프레임: ENQ 국번 명령 ... EOT [BCC], 응답: ACK/NAK 국번 명령 ... ETX [BCC]. 소문자 명령은 BCC 를 붙인다.
// P 영역은 Cnet 으로 닿지 않는다. 할당되지 않은 영역 (널 포인터) 은 크기 0 으로 본다.
static uint8_t _cnet@I@_buf[260];

struct _cnet@I@_MonBlock {
    char memType;
    char dataType;
    uint16_t addr;
    uint8_t reqCount;
    bool isContinuous;
};

struct _cnet@I@_Monitor {
    bool active;
    uint8_t blockCount;
    _cnet@I@_MonBlock blocks[16];
};

static _cnet@I@_Monitor _cnet@I@_monitors[16];
static uint8_t _cnet@I@_bcc = 0;

static bool _cnet@I@_parseHexSafe(const uint8_t* s, uint8_t length, uint32_t* out) {
    uint32_t v = 0;
    for (uint8_t i = 0; i < length; i++) {
        uint8_t c = s[i];
        uint8_t d;
        if (c >= '0' && c <= '9') { d = (uint8_t)(c - '0'); }
        else if (c >= 'A' && c <= 'F') { d = (uint8_t)(c - 'A' + 10); }
        else if (c >= 'a' && c <= 'f') { d = (uint8_t)(c - 'a' + 10); }
        else { return false; }
        v = (v << 4) | d;
    }
    *out = v;
    return true;
}

static char _cnet@I@_up(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

static uint32_t _cnet@I@_mSize() { return M ? @M@UL : 0UL; }
static uint32_t _cnet@I@_dSize() { return D ? @D@UL : 0UL; }
static uint32_t _cnet@I@_rSize() { return R ? @R@UL : 0UL; }

static uint16_t _cnet@I@_getRWord(uint32_t index) {
    uint32_t k = index / 2u;
    if (k >= _cnet@I@_rSize()) { return 0; }
    uint32_t bits;
    float f = R[k];
    memcpy(&bits, &f, 4);
    return (index % 2u) ? (uint16_t)(bits >> 16) : (uint16_t)(bits & 0xFFFFu);
}

static void _cnet@I@_setRWord(uint32_t index, uint16_t value) {
    uint32_t k = index / 2u;
    if (k >= _cnet@I@_rSize()) { return; }
    uint32_t bits;
    float f = R[k];
    memcpy(&bits, &f, 4);
    if (index % 2u) { bits = (bits & 0x0000FFFFUL) | ((uint32_t)value << 16); }
    else { bits = (bits & 0xFFFF0000UL) | value; }
    memcpy(&f, &bits, 4);
    R[k] = f;
}

// 10진 묶음: 그룹 w 의 비트 k 는 M[10w + k].
static uint16_t _cnet@I@_getMPacked(uint32_t group, uint8_t bits) {
    uint16_t v = 0;
    for (uint8_t k = 0; k < bits; k++) {
        uint32_t i = group * 10u + k;
        if (i < _cnet@I@_mSize() && M[i]) { v |= (uint16_t)(1u << k); }
    }
    return v;
}

static void _cnet@I@_setMPacked(uint32_t group, uint8_t bits, uint16_t value) {
    for (uint8_t k = 0; k < bits; k++) {
        uint32_t i = group * 10u + k;
        if (i < _cnet@I@_mSize()) { M[i] = ((value >> k) & 1u) != 0; }
    }
}

static char _cnet@I@_hexc(uint8_t nibble) {
    nibble &= 0x0Fu;
    return (char)(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
}

static void _cnet@I@_put(uint8_t b) {
    Serial@I@.write(b);
    _cnet@I@_bcc = (uint8_t)(_cnet@I@_bcc + b);
}

static void _cnet@I@_putHex(uint32_t value, uint8_t digits) {
    while (digits > 0) {
        digits--;
        _cnet@I@_put((uint8_t)_cnet@I@_hexc((uint8_t)(value >> (4u * digits))));
    }
}

static void _cnet@I@_begin(uint8_t first, const char* prefix) {
    _cnet@I@_bcc = 0;
    _cnet@I@_put(first);
    for (uint8_t i = 0; i < 5; i++) { _cnet@I@_put((uint8_t)prefix[i]); }
}

static void _cnet@I@_end(bool withBcc) {
    _cnet@I@_put(0x03);
    if (withBcc) {
        uint8_t sum = _cnet@I@_bcc;
        Serial@I@.write((uint8_t)_cnet@I@_hexc((uint8_t)(sum >> 4)));
        Serial@I@.write((uint8_t)_cnet@I@_hexc(sum));
    }
    Serial@I@.flush();
}

static void _cnet@I@_sendNak(const char* prefix, uint16_t code, bool withBcc) {
    _cnet@I@_begin(0x15, prefix);
    _cnet@I@_putHex(code, 4);
    _cnet@I@_end(withBcc);
}

// 블록 머리 하나: 길이, 변수 (%, 장치, 형, 10진 주소), 연속이면 개수.
static uint16_t _cnet@I@_block(const uint8_t* buf, uint16_t* pos, uint16_t eot, bool cont, _cnet@I@_MonBlock* out) {
    uint16_t p = *pos;
    uint32_t length;
    if ((uint32_t)p + 2u > eot || !_cnet@I@_parseHexSafe(&buf[p], 2, &length)) { return 0x1132; }
    if (length > 16u) { return 0x0004; }
    if (length < 4u || (uint32_t)p + 2u + length > eot) { return 0x1132; }
    const uint8_t* var = &buf[p + 2];
    if (var[0] != '%') { return 0x0011; }
    char dev = _cnet@I@_up((char)var[1]);
    char type = _cnet@I@_up((char)var[2]);
    if (type != 'X' && type != 'B' && type != 'W' && type != 'D' && type != 'L') { return 0x0007; }
    uint32_t addr = 0;
    for (uint8_t i = 3; i < length; i++) {
        uint8_t c = var[i];
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) { return 0x7132; }
        if (c < '0' || c > '9') { return 0x0011; }
        addr = addr * 10u + (uint32_t)(c - '0');
        if (addr > 65535UL) { return 0x7132; }
    }
    uint16_t q = (uint16_t)(p + 2u + length);
    uint32_t count = 1;
    if (cont) {
        if ((uint32_t)q + 2u > eot || !_cnet@I@_parseHexSafe(&buf[q], 2, &count)) { return 0x1232; }
        q = (uint16_t)(q + 2u);
    }
    bool allowed = (dev == 'M' && (type == 'X' || type == 'B' || type == 'W'))
        || (dev == 'D' && (type == 'W' || type == 'B' || type == 'D'))
        || ((dev == 'C' || dev == 'T') && (type == 'X' || type == 'W'))
        || (dev == 'R' && (type == 'W' || type == 'D'));
    if (!allowed || (cont && type == 'X')) { return 0x1132; }
    uint32_t most = 1;
    if (cont) { most = (type == 'D') ? 30u : (type == 'W') ? 60u : 120u; }
    if (count < 1u || count > most) { return 0x1232; }
    out->memType = dev;
    out->dataType = type;
    out->addr = (uint16_t)addr;
    out->reqCount = (uint8_t)count;
    out->isContinuous = cont;
    *pos = q;
    return 0;
}

static bool _cnet@I@_inMem(const _cnet@I@_MonBlock* b) {
    uint32_t a = b->addr;
    uint32_t n = b->reqCount;
    switch (b->memType) {
        case 'M':
            if (b->dataType == 'X') { return a + 1u <= _cnet@I@_mSize(); }
            return (a + n - 1u) * 10u + 1u <= _cnet@I@_mSize();
        case 'D':
            if (b->dataType == 'W') { return a + n <= _cnet@I@_dSize(); }
            if (b->dataType == 'D') { return a + 2u * n <= _cnet@I@_dSize(); }
            return (a + n - 1u) / 2u + 1u <= _cnet@I@_dSize();
        case 'C': return a + n <= @C@UL;
        case 'T': return a + n <= @T@UL;
        case 'R':
            if (b->dataType == 'W') { return (a + n - 1u) / 2u + 1u <= _cnet@I@_rSize(); }
            return a + n <= _cnet@I@_rSize();
    }
    return false;
}

static uint8_t _cnet@I@_digits(char type) { return (type == 'W') ? 4 : (type == 'D') ? 8 : 2; }

static uint16_t _cnet@I@_word(uint32_t i) { return (i < _cnet@I@_dSize()) ? (uint16_t)D[i] : 0; }

static uint32_t _cnet@I@_read(const _cnet@I@_MonBlock* b, uint32_t i) {
    uint32_t a = (uint32_t)b->addr + i;
    switch (b->memType) {
        case 'M':
            if (b->dataType == 'X') { return (a < _cnet@I@_mSize() && M[a]) ? 1u : 0u; }
            return _cnet@I@_getMPacked(a, b->dataType == 'B' ? 8 : 10);
        case 'D':
            if (b->dataType == 'W') { return _cnet@I@_word(a); }
            if (b->dataType == 'B') {
                uint16_t w = _cnet@I@_word(a / 2u);
                return (a % 2u) ? (uint32_t)(w >> 8) : (uint32_t)(w & 0xFFu);
            } else {
                uint32_t lo = (uint32_t)b->addr + 2u * i;
                return (uint32_t)_cnet@I@_word(lo) | ((uint32_t)_cnet@I@_word(lo + 1u) << 16);
            }
        case 'C':
            if (a >= @C@UL) { return 0; }
            return (b->dataType == 'X') ? (uint32_t)((a < @CD@UL && _c_done[a]) ? 1u : 0u) : (uint32_t)(uint16_t)C[a];
        case 'T':
            if (a >= @T@UL) { return 0; }
            return (b->dataType == 'X') ? (uint32_t)(_t_done[a] ? 1u : 0u) : (uint32_t)(uint16_t)T[a];
        case 'R':
            if (b->dataType == 'W') { return _cnet@I@_getRWord(a); }
            if (a >= _cnet@I@_rSize()) { return 0; } else {
                uint32_t bits;
                float f = R[a];
                memcpy(&bits, &f, 4);
                return bits;
            }
    }
    return 0;
}

static void _cnet@I@_store(const _cnet@I@_MonBlock* b, uint32_t i, uint32_t value) {
    uint32_t a = (uint32_t)b->addr + i;
    switch (b->memType) {
        case 'M':
            if (b->dataType == 'X') {
                if (a < _cnet@I@_mSize()) { M[a] = value != 0; }
            } else {
                _cnet@I@_setMPacked(a, b->dataType == 'B' ? 8 : 10, (uint16_t)value);
            }
            break;
        case 'D':
            if (b->dataType == 'W') {
                if (a < _cnet@I@_dSize()) { D[a] = (int16_t)(uint16_t)value; }
            } else if (b->dataType == 'B') {
                uint32_t w = a / 2u;
                if (w < _cnet@I@_dSize()) {
                    uint16_t x = (uint16_t)D[w];
                    x = (a % 2u) ? (uint16_t)((x & 0x00FFu) | ((value & 0xFFu) << 8)) : (uint16_t)((x & 0xFF00u) | (value & 0xFFu));
                    D[w] = (int16_t)x;
                }
            } else {
                uint32_t lo = (uint32_t)b->addr + 2u * i;
                if (lo + 1u < _cnet@I@_dSize()) {
                    D[lo] = (int16_t)(uint16_t)(value & 0xFFFFu);
                    D[lo + 1u] = (int16_t)(uint16_t)(value >> 16);
                }
            }
            break;
        case 'C':
            if (a < @C@UL) {
                if (b->dataType == 'X') { if (a < @CD@UL) { _c_done[a] = value ? 1 : 0; } } else { C[a] = (int16_t)(uint16_t)value; }
            }
            break;
        case 'T':
            if (a < @T@UL) {
                if (b->dataType == 'X') { _t_done[a] = value ? 1 : 0; } else { T[a] = (int16_t)(uint16_t)value; }
            }
            break;
        case 'R':
            if (b->dataType == 'W') {
                _cnet@I@_setRWord(a, (uint16_t)value);
            } else if (a < _cnet@I@_rSize()) {
                float f;
                memcpy(&f, &value, 4);
                R[a] = f;
            }
            break;
    }
}

static uint16_t _cnet@I@_writeBlock(const uint8_t* buf, uint16_t* pos, uint16_t eot, const _cnet@I@_MonBlock* b, uint8_t go) {
    uint8_t digits = _cnet@I@_digits(b->dataType);
    for (uint8_t i = 0; i < b->reqCount; i++) {
        uint32_t value;
        if ((uint32_t)*pos + digits > eot || !_cnet@I@_parseHexSafe(&buf[*pos], digits, &value)) { return 0x1432; }
        if (go) { _cnet@I@_store(b, i, value); }
        *pos = (uint16_t)(*pos + digits);
    }
    return 0;
}

static uint8_t _cnet@I@_byteCount(const _cnet@I@_MonBlock* b) {
    uint8_t size = (b->dataType == 'W') ? 2 : (b->dataType == 'D') ? 4 : 1;
    return (uint8_t)(b->reqCount * size);
}

static void _cnet@I@_putData(const _cnet@I@_MonBlock* b) {
    uint8_t digits = _cnet@I@_digits(b->dataType);
    for (uint8_t i = 0; i < b->reqCount; i++) { _cnet@I@_putHex(_cnet@I@_read(b, i), digits); }
}

void _cnet@I@_poll(void) {
    if (Serial@I@.available() <= 0) { return; }
    uint16_t len = 0;
    unsigned long start = millis();
    unsigned long last = start;
    while (len < 260u) {
        unsigned long now = millis();
        if ((unsigned long)(now - start) >= @DL@UL) { break; }
        if (Serial@I@.available() > 0) {
            _cnet@I@_buf[len++] = (uint8_t)Serial@I@.read();
            last = now;
        } else if ((unsigned long)(now - last) >= 30UL) {
            break;
        }
    }
    const uint8_t* buf = _cnet@I@_buf;
    if (len < 7u || buf[0] != 0x05) { return; }
    uint16_t eot = 0;
    for (uint16_t i = 1; i < len; i++) {
        if (buf[i] == 0x04) { eot = i; break; }
    }
    if (eot < 6u) { return; }
    char cmd = (char)buf[3];
    char kind = _cnet@I@_up(cmd);
    if (kind != 'Y' && eot < 9u) { return; }
    bool withBcc = (cmd >= 'a' && cmd <= 'z');
    if (withBcc) {
        uint32_t sent;
        if ((uint32_t)eot + 2u >= len || !_cnet@I@_parseHexSafe(&buf[eot + 1], 2, &sent)) { return; }
        uint8_t sum = 0;
        for (uint16_t i = 0; i <= eot; i++) { sum = (uint8_t)(sum + buf[i]); }
        if (sum != (uint8_t)sent) { return; }
    }
    uint32_t station;
    if (!_cnet@I@_parseHexSafe(&buf[1], 2, &station) || station != @SID@UL) { return; }
    if (kind != 'R' && kind != 'W' && kind != 'X' && kind != 'Y') { return; }

    char prefix[5] = {'@SH@', '@SL@', cmd, (char)buf[4], (char)buf[5]};
    _cnet@I@_MonBlock blk;
    uint16_t code;
    uint16_t pos;

    if (kind == 'R' || kind == 'W') {
        bool cont = (buf[5] == 'B' || buf[5] == 'b');
        uint32_t blocks = 1;
        uint16_t first = 6;
        if (!cont) {
            if (!_cnet@I@_parseHexSafe(&buf[6], 2, &blocks)) { blocks = 0; }
            first = 8;
        }
        if (blocks < 1u || blocks > 16u) { _cnet@I@_sendNak(prefix, 0x0003, withBcc); return; }
        char firstType = 0;
        pos = first;
        for (uint8_t b = 0; b < blocks; b++) {
            code = _cnet@I@_block(buf, &pos, eot, cont, &blk);
            if (!code && kind == 'W' && !_cnet@I@_inMem(&blk)) { code = 0x7132; }
            if (!code && !cont) {
                if (b == 0) { firstType = blk.dataType; } else if (blk.dataType != firstType) { code = 0x1332; }
            }
            if (!code && kind == 'W') { code = _cnet@I@_writeBlock(buf, &pos, eot, &blk, 0); }
            if (code) { _cnet@I@_sendNak(prefix, code, withBcc); return; }
        }
        if (pos != eot) { _cnet@I@_sendNak(prefix, 0x1234, withBcc); return; }
        _cnet@I@_begin(0x06, prefix);
        if (kind == 'R') { _cnet@I@_putHex(cont ? 1u : blocks, 2); }
        pos = first;
        for (uint8_t b = 0; b < blocks; b++) {
            _cnet@I@_block(buf, &pos, eot, cont, &blk);
            if (kind == 'W') {
                _cnet@I@_writeBlock(buf, &pos, eot, &blk, 1);
            } else {
                _cnet@I@_putHex(_cnet@I@_byteCount(&blk), 2);
                _cnet@I@_putData(&blk);
            }
        }
        _cnet@I@_end(withBcc);
        return;
    }

    uint32_t number;
    bool parsed = _cnet@I@_parseHexSafe(&buf[4], 2, &number);
    if (kind == 'X') {
        if (parsed) {
            prefix[3] = _cnet@I@_hexc((uint8_t)(number >> 4));
            prefix[4] = _cnet@I@_hexc((uint8_t)number);
        }
        if (!parsed || number >= 16u) { _cnet@I@_sendNak(prefix, 0x0290, withBcc); return; }
        _cnet@I@_Monitor* slot = &_cnet@I@_monitors[number];
        slot->active = false;
        bool cont = (buf[8] == 'B' || buf[8] == 'b');
        uint32_t blocks = 1;
        uint16_t first = 9;
        if (!cont) {
            if (!_cnet@I@_parseHexSafe(&buf[9], 2, &blocks)) { blocks = 0; }
            first = 11;
        }
        if (blocks < 1u || blocks > 16u) { _cnet@I@_sendNak(prefix, 0x0003, withBcc); return; }
        pos = first;
        for (uint8_t b = 0; b < blocks; b++) {
            code = _cnet@I@_block(buf, &pos, eot, cont, &blk);
            if (code) { _cnet@I@_sendNak(prefix, code, withBcc); return; }
        }
        if (pos != eot) { _cnet@I@_sendNak(prefix, 0x1234, withBcc); return; }
        pos = first;
        for (uint8_t b = 0; b < blocks; b++) { _cnet@I@_block(buf, &pos, eot, cont, &slot->blocks[b]); }
        slot->blockCount = (uint8_t)blocks;
        slot->active = true;
        _cnet@I@_begin(0x06, prefix);
        _cnet@I@_end(withBcc);
        return;
    }

    // Y: 등록된 모니터 실행.
    if (!parsed || number >= 16u) { _cnet@I@_sendNak(prefix, 0x0190, withBcc); return; }
    prefix[3] = _cnet@I@_hexc((uint8_t)(number >> 4));
    prefix[4] = _cnet@I@_hexc((uint8_t)number);
    if (eot != 6u) { _cnet@I@_sendNak(prefix, 0x1234, withBcc); return; }
    _cnet@I@_Monitor* slot = &_cnet@I@_monitors[number];
    if (!slot->active) { _cnet@I@_sendNak(prefix, 0x0090, withBcc); return; }
    _cnet@I@_begin(0x06, prefix);
    if (!slot->blocks[0].isContinuous) { _cnet@I@_putHex(slot->blockCount, 2); }
    for (uint8_t b = 0; b < slot->blockCount; b++) {
        _cnet@I@_putHex(_cnet@I@_byteCount(&slot->blocks[b]), 2);
        _cnet@I@_putData(&slot->blocks[b]);
    }
    _cnet@I@_end(withBcc);
}
)";

// Only the low four bits of v count, so a caller picks a nibble by shifting and need not mask.
// Station 26 is 0x1A: 26 >> 4 gives 1 and the digit '1', while 26 itself is masked to 10 and gives
// 'A'. The mask also keeps the index inside the sixteen digits for every input. Letters come out
// in upper case, as they do from the hex helper inside the template, so a reply shows the station
// in upper case even when the request spelled it in lower case, which the emitted parser accepts
// as well.
char hex_digit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

}  // namespace

// Turns a template into final text by running one search-and-replace pass over the whole text for
// each name and value pair, then refusing the result if an at sign is left. Names are given bare,
// without the at signs, which are added here. The caller gets either the complete text or an error
// string, never a half-filled text as a success. Because the final test looks for the bare
// character, neither the fixed part of a template nor a value may contain an at sign, not even
// inside a comment of the emitted code.
std::expected<std::string, std::string> fill_placeholders(
    std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  // The passes edit this private copy, since the view is read-only and the template behind it is a
  // constant that has to stay intact for the next channel. Positions found in the text hold only
  // until the next replacement: a value is seldom as long as its marker, so everything behind it
  // shifts. That is why the loop below searches again after each edit and does not collect the
  // offsets first.
  std::string out(text);
  // Pairs are applied in the order of the vector, and each pass sees what the earlier ones
  // inserted, so a value that itself contained a marker would be expanded by a later pair. The
  // values passed for the Cnet template are numbers in text form and single hex digits, so there
  // the order makes no difference. A name that does not occur in the text is skipped without an
  // error, and a repeated name has no effect the second time, because the first pass has already
  // used up its markers.
  for (const auto& [name, value] : values) {
    // Both at signs belong to the marker, which keeps names apart when one is the beginning of
    // another. The mark for C does not match inside the one for CD, nor D inside DL, so short
    // names may come before long ones. Without the closing sign, filling C first would eat the
    // start of CD and leave a stray D in the emitted bound. The name is converted to a string
    // first because a string_view cannot be joined with + here.
    const std::string mark = "@" + std::string(name) + "@";
    // The search resumes right behind the inserted value and not at its start, so a value
    // containing its own marker cannot make the loop run forever. With channel 2, Serial@I@.write
    // has the marker at offset 6; its three characters become the single character 2, and the next
    // search starts at offset 7, on the dot. An empty value also works: the text has shrunk by the
    // length of the marker, so staying at the same offset still moves on. A marker at the very end
    // is fine too, as find then returns npos.
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
      out.replace(at, mark.size(), value);
  }
  // This catches a marker that was added to or misspelt in a template without a matching pair. If
  // the CD entry were dropped from the list, the bound of _c_done would still read @CD@UL, and it
  // is better to stop here than to hand broken source to the next compiler. The whole text goes
  // into the error, so the leftover marker can be found in its surroundings. The opposite mistake,
  // a pair that no marker asks for, does not show up here.
  if (out.find('@') != std::string::npos) return std::unexpected("채워지지 않은 자리표가 남았다:\n" + out);
  // Reaching this point proves only that no at sign remains. Whether the inserted values fit their
  // places, for example one character between quotes or a plain integer before a UL suffix, is up
  // to the caller.
  return out;
}

// Produces the source of one slave, entered through _cnet<channel>_poll. The channel number is
// part of each emitted global name, so slaves for several channels can share one program without
// mixing buffers, checksums or monitor slots. The emitted code expects Serial<channel>, the arrays
// M, D, C, T and R, and _c_done and _t_done to be declared ahead of it. A write request is walked
// twice, first checking each block and then storing, so a NAK leaves memory unchanged; keep both
// walks in step when editing. Registration clears the slot before checking, so a refused one
// leaves it inactive.
std::expected<std::string, std::string> emit_cnet_slave(unsigned channel_number, const CommChannel& channel,
                                                        const SlaveAreaSizes& sizes) {
  // Numbers land directly before a UL suffix, so they must be plain integers; SH and SL sit
  // between single quotes, hence one character each. Sizes count array elements and bound each
  // access. With D at 100, a double-word write to address 98 passes as 98 + 2 <= 100, while
  // address 99 is refused with 7132. Reads past the end are answered with zeros instead. CD is
  // separate because _c_done has its own bound, whereas T covers both T and _t_done. DL caps the
  // whole receive loop, which also ends after 30 ms of silence. BAUD only appears in the emitted
  // heading.
  return fill_placeholders(kCnetTemplate, {{"I", std::to_string(channel_number)},
                                           {"SID", std::to_string(channel.slave_id)},
                                           {"SH", std::string(1, hex_digit(channel.slave_id >> 4))},
                                           {"SL", std::string(1, hex_digit(channel.slave_id))},
                                           {"BAUD", std::to_string(channel.baud)},
                                           {"DL", std::to_string(cnet_frame_limit_ms(channel))},
                                           {"M", std::to_string(sizes.m)},
                                           {"D", std::to_string(sizes.d)},
                                           {"C", std::to_string(sizes.c)},
                                           {"CD", std::to_string(sizes.counter_count())},
                                           {"T", std::to_string(sizes.t)},
                                           {"R", std::to_string(sizes.r)}});
}

}  // namespace velkac::runtime
