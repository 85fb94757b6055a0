// MC protocol objects.
#include "VelkaBoard.h"

// The setup calls only store the station and area sizes in file-scope variables; KMcInit hands
// them to the one KMc object, so later changes wait for another init. KMcProtocol instead writes
// to the object at once.
KMcClass KMc;

static uint16_t mc_m = VELKA_PROTOCOL_DEFAULT_M;
static uint16_t mc_d = VELKA_PROTOCOL_DEFAULT_D;
static uint16_t mc_r = VELKA_PROTOCOL_DEFAULT_R;
static uint8_t mc_station;

void KMcMem(uint16_t m_count, uint16_t d_count, uint16_t r_count)
{
    mc_m = m_count;
    mc_d = d_count;
    mc_r = r_count;
}

void KMcAdr(uint8_t station)
{
    mc_station = station;
}

void KMcProtocol(uint8_t format)
{
    KMc.format_ = format;
}

bool KMcInit(HardwareSerial& port, unsigned long baud)
{
    return KMc.begin(port, baud, mc_station, mc_m, mc_d, mc_r);
}

void KMcPoll()
{
    KMc.poll();
}
