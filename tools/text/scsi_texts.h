#pragma once

#include <cstdint>
#include <string>

// The standard words for SCSI codes, from the SCSI library's tables
// (libsgutils2), as sg3-utils prints them: "Illegal Request",
// "Logical block address out of range", "Read(10)".
class ScsiTexts {
public:
    static std::string sense_key(std::uint8_t key);
    // The meaning of an additional sense code and its qualifier.
    static std::string additional_sense(std::uint8_t asc, std::uint8_t ascq);
    // A command by its operation code, for a direct-access device. The disc's
    // own commands that the standard leaves to the vendor (or gives to other
    // device types) keep the disc's names: TRANSLATE, READ F-CODE, WRITE F-CODE.
    static std::string operation(std::uint8_t opcode);
    // A status byte ("GOOD", "CHECK CONDITION") and a message byte
    // ("COMMAND COMPLETE"), as the bus names them.
    static std::string status(std::uint8_t status);
    static std::string message(std::uint8_t message);
};
