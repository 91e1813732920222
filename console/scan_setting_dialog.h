// Dialog 3000, "Scan setting": the interfaces whose subnets the daemon sweeps by ARP, up to three
// host ranges of each, and whether and on which NetBIOS adapters it searches NetBIOS names.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

#include "common/scan_settings.h"

class QCheckBox;
class QGridLayout;
class QLineEdit;

namespace nodulex::console {

inline constexpr int kScanDialogId = 3000;
inline constexpr int kScanAddressFieldId = 3001;    // interface k: 3001 + k
inline constexpr int kScanRangeFromFieldId = 3010;  // range j of interface k: 3010 + 3k + j
inline constexpr int kScanRangeToFieldId = 3040;    // range j of interface k: 3040 + 3k + j
inline constexpr int kScanInterfaceBoxId = 3070;    // "No. 0" .. "No. 7", always disabled
inline constexpr int kScanNetbiosBoxId = 3080;      // "Search NetBIOS names"
inline constexpr int kScanAdapterBoxId = 3081;      // adapter n: 3081 + n
inline constexpr int kScanGroupId = 3101;
inline constexpr int kScanLeftAddressHeadingId = 3102;
inline constexpr int kScanLeftRangeHeadingId = 3103;
inline constexpr int kScanRightAddressHeadingId = 3104;
inline constexpr int kScanRightRangeHeadingId = 3105;
inline constexpr int kScanInterfaceLabelId = 3106;
inline constexpr int kScanAdapterLabelId = 3107;

class ScanSettingDialog : public QDialog {
  public:
    // Opens on the interface part and the NetBIOS switches of `settings`; Ok replaces them and
    // writes `localProfile`.
    ScanSettingDialog(ScanSettings& settings, std::string localProfile, QWidget* owner = nullptr);

  private:
    void BuildInterfaceRows(QGridLayout* grid, QWidget* group);
    void ShowSettings();
    void TakeSettings();

    ScanSettings& settings_;
    std::string localProfile_;
    // The NetBIOS choices as the check boxes have last reported them; the record gets them on Ok.
    uint8_t workingNBactive_ = 0;
    std::array<uint8_t, kNetbiosAdapters> workingNBnumInt_{};

    std::array<QLineEdit*, kMaxInterfaces> address_{};
    std::array<std::array<QLineEdit*, kMaxHostRanges>, kMaxInterfaces> from_{};
    std::array<std::array<QLineEdit*, kMaxHostRanges>, kMaxInterfaces> to_{};
    QCheckBox* netbios_ = nullptr;
    std::array<QCheckBox*, kNetbiosAdapters> adapters_{};
};

}  // namespace nodulex::console
