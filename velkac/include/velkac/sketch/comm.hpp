// The texts a sketch needs around its generated serial-channel slaves: the
// poll prototypes, the port set-up lines and the poll calls.
#pragma once

#include <string>

#include <velkac/project/project.hpp>

namespace velkac::sketch {

struct CommTexts {
  std::string bodies;      // slave code for velka_runtime.cpp
  std::string setup;       // lines for void setup()
  std::string loop;        // lines for void loop()
  std::string prototypes;  // lines for velka_runtime.h
  friend bool operator==(const CommTexts&, const CommTexts&) = default;
};

// True when serial1..3 holds a modbus_rtu_slave or cnet_slave channel.
bool uses_generated_slaves(const CommConfig& comm);

// "SERIAL_8N1" and the like.
std::string port_configuration(const CommChannel& channel);

// Prototypes, set-up and loop lines of the slave channels, serial1 first;
// `bodies` is left empty (the slave firmware is written by the runtime).
CommTexts emit_comm_channel_hooks(const CommConfig& comm);

}  // namespace velkac::sketch
