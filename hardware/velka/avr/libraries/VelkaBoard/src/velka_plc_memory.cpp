// The PLC memory areas M, D and R when a protocol object owns them. This file
// is linked only when a protocol object is used (the library is an archive);
// otherwise the sketch's generated runtime defines the areas.
#include "VelkaBoard.h"

bool* M;
int16_t* D;
float* R;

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

bool VelkaProtocolPort::begin(HardwareSerial& port, unsigned long baud, uint8_t station,
                              uint16_t m_count, uint16_t d_count, uint16_t r_count)
{
    port_ = &port;
    baud_ = baud;
    station_ = station;
    received_ = 0;
    if (M == 0) {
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
