// The PLC memory areas M, D and R as the protocol objects serve them.
//
// A sketch built with the generated runtime has fixed storage of the
// project's sizes: the runtime defines M, D and R pointing at it and
// velka_plc_memory_sizes() telling its sizes, and the weak stand-ins below
// give way to those definitions. A sketch without the runtime gets the
// areas on the heap at the first init, of the sizes that init asks for.
// This file is linked only when a protocol object is used (the library is
// an archive).
#include "VelkaBoard.h"

__attribute__((weak)) bool* M;
__attribute__((weak)) int16_t* D;
__attribute__((weak)) float* R;

__attribute__((weak)) bool velka_plc_memory_sizes(uint16_t*, uint16_t*, uint16_t*)
{
    return false;
}

bool velka_plc_memory_allocate(uint16_t m_count, uint16_t d_count, uint16_t r_count)
{
    if (M == 0) {
        M = new bool[m_count ? m_count : 1]();
    }
    if (D == 0) {
        D = new int16_t[d_count ? d_count : 1]();
    }
    if (R == 0) {
        R = new float[r_count ? r_count : 1]();
    }
    return M != 0 && D != 0 && R != 0;
}

static uint16_t smaller(uint16_t a, uint16_t b)
{
    return a < b ? a : b;
}

bool VelkaProtocolPort::begin(HardwareSerial& port, unsigned long baud, uint8_t station,
                              uint16_t m_count, uint16_t d_count, uint16_t r_count)
{
    port_ = &port;
    baud_ = baud;
    station_ = station;
    received_ = 0;
    uint16_t m_size, d_size, r_size;
    if (velka_plc_memory_sizes(&m_size, &d_size, &r_size)) {
        // The runtime's storage: the object serves what the init asks for,
        // as far as the areas reach.
        m_count_ = smaller(m_count, m_size);
        d_count_ = smaller(d_count, d_size);
        r_count_ = smaller(r_count, r_size);
    } else if (M == 0) {
        m_count_ = m_count;
        d_count_ = d_count;
        r_count_ = r_count;
    }
    bool ok = velka_plc_memory_allocate(m_count, d_count, r_count);
    port.begin(baud);
    return ok;
}

void VelkaProtocolPort::poll()
{
    if (port_ == 0) {
        return;
    }
    while (port_->available() > 0) {
        (void)port_->read();
        received_++;
    }
}
