// Firmware offer and blocks: FirmwareStore (CheckCabinetUpgrade, ReadUpgradeBlock over the
// folder "hwUpgrade" and its "version.ini") and the command 1 services of sub-commands 241
// (offer) and 242 (one block in a Frame_QY).
//
// version.ini: [APP] version (default 1001) for file kind 0, [BMS] version (2001) for kind 1
// and every kind above 2, [BMS_Ctrl] version (3001) for kind 2. Files: "BMS_CTLtest.bin" for
// kind 2, "BMS_test.bin" for every other kind; blocks are served for kinds 1 and 2 only.
// A transfer works on the file as it was when the device asked for position 0, so a file
// replaced on disk, or another device starting over, never mixes two files in one transfer.
// Window thread only (command 1 and the terminal socket).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/shared_tables.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"

namespace devices {

constexpr uint8_t SUB_FIRMWARE_OFFER_REQUEST = 241;
constexpr uint8_t SUB_FIRMWARE_BLOCK_REQUEST = 242;
constexpr size_t FIRMWARE_MAX_BLOCK = 2048;
constexpr const char *FIRMWARE_FOLDER = "hwUpgrade";
constexpr const char *FIRMWARE_VERSION_FILE = "version.ini";

struct FirmwareOffer
{
    uint16_t version = 0;
    uint32_t size = 0;
    uint32_t checkValue = 0;
    std::string digestText; // 32 hex digits
};

class FirmwareStore
{
public:
    // folder: the hwUpgrade folder; checkValue and digestText: the installation's values that
    // every offer carries.
    FirmwareStore(std::filesystem::path folder, uint32_t checkValue, std::string digestText);

    // True when the file of the kind exists and deviceVersion is below its offered version.
    bool CheckCabinetUpgrade(const std::string &deviceIdText, uint32_t kind, uint32_t deviceVersion,
                             FirmwareOffer &offer) const;

    // Up to length bytes at position into dest (at most dest.size()); the number read. Kinds
    // other than 1 and 2, a length of 0 and a position past the end read nothing. blockCount
    // := size div length + 1 (0 for a length of 0).
    size_t ReadUpgradeBlock(const std::string &deviceIdText, uint32_t kind, std::span<uint8_t> dest, size_t length,
                            size_t position, uint32_t &blockCount);

    // The offered version of a kind from version.ini (defaults when the file or key is missing).
    uint16_t offeredVersion(uint32_t kind) const;
    std::filesystem::path fileOf(uint32_t kind) const;

private:
    struct FileImage
    {
        std::filesystem::file_time_type modified;
        std::vector<uint8_t> bytes;
    };
    using ImagePtr = std::shared_ptr<const FileImage>;

    ImagePtr currentImage(uint32_t kind);

    std::filesystem::path m_folder;
    uint32_t m_checkValue;
    std::string m_digestText;
    // The file as last loaded, per kind; and the file each device's transfer works on.
    std::map<uint32_t, ImagePtr> m_loaded;
    std::map<std::pair<std::string, uint32_t>, ImagePtr> m_transfers;
};

// Command 1 sub-commands 241 and 242.
class FirmwareService
{
public:
    FirmwareService(FirmwareStore &store, FrameReplyBuffers &buffers, FrameSender &sender);

    // Sub-command 241: V2Reply bytes 28..38 (the caller sends it).
    void offer(const FrameQueue72 &record);
    // Sub-command 242: builds QYReply from V2Reply and sends 40 + length bytes.
    void block(const FrameQueue72 &record, uint8_t channel);

private:
    FirmwareStore &m_store;
    FrameReplyBuffers &m_buffers;
    FrameSender &m_sender;
};

} // namespace devices
