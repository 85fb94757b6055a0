// Modbus RTU protocol object.
#include "VelkaBoard.h"

// Passes the sketch's init and poll calls to one global object, so a repeated init starts that
// same object again.
KmodbusRTUClass KmodbusRTU;

bool KmodbusRTUInit(HardwareSerial& port, unsigned long baud, uint8_t station_id,
                    uint16_t m_count, uint16_t d_count, uint16_t r_count)
{
    return KmodbusRTU.begin(port, baud, station_id, m_count, d_count, r_count);
}

void KmodbusRTUPoll()
{
    KmodbusRTU.poll();
}
