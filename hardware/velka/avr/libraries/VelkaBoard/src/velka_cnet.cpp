// Cnet protocol object.
#include "VelkaBoard.h"

// Holds the one Cnet object, to which both functions below pass their calls unchanged.
KCnetClass KCnet;

bool KCnetInit(HardwareSerial& port, unsigned long baud, uint8_t station_id,
               uint16_t m_count, uint16_t d_count, uint16_t r_count)
{
    return KCnet.begin(port, baud, station_id, m_count, d_count, r_count);
}

void KCnetPoll()
{
    KCnet.poll();
}
