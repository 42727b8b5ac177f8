// TCabinetCell: one battery-cabinet cell as the cabinet's status message reports it, the
// attribute ids that fill its fields, and the 17-cell array the message handler keeps.
// Plain data; the terminal socket handler fills it on the window thread and hands the
// used cells to TdmMySQLQY::SaveCabinetCell.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace core {

constexpr int CABINET_CELL_COUNT = 17; // cells 0..16, by the attribute's doorId

// Attribute ids ("id" of an "attrList" element) of the cell fields.
constexpr const char *CABINET_ATTR_DOOR_OPEN = "02103001";
constexpr const char *CABINET_ATTR_BAT_STATUS = "02104001";
constexpr const char *CABINET_ATTR_BAT_SN = "02106001";
constexpr const char *CABINET_ATTR_BAT_CHIP_NUM = "01116001";
constexpr const char *CABINET_ATTR_BAT_CHIP_VOL = "01117001";
constexpr const char *CABINET_ATTR_BAT_VOL_RATE = "02109001";
constexpr const char *CABINET_ATTR_CELL_TEMP = "01120001";

struct TCabinetCell
{
    int16_t Used = 0; // 1 once an attribute named this cell; only used cells are saved
    std::string DoorOpen;
    std::string BatStatus;
    std::string BatSn;
    std::string BatVoltage; // no attribute: characters 5 and 6 of BatSn, set before the save
    std::string BatChipNum;
    std::string BatChipVol;
    std::string BatVolRate;
    std::string CellTemp;
};

using TCabinetCells = std::array<TCabinetCell, CABINET_CELL_COUNT>;

} // namespace core
