// Dialog 1000, "PING setting": the up to eight address ranges that the daemon sweeps with ICMP
// echo requests ("NumPing", "PingStart", "PingStop").
#pragma once

#include <QDialog>
#include <array>
#include <string>

#include "common/scan_settings.h"

class QLineEdit;

namespace nodulex::console {

inline constexpr int kPingDialogId = 1000;
inline constexpr int kPingGroupId = 1001;
inline constexpr int kPingFromHeadingId = 1002;
inline constexpr int kPingToHeadingId = 1003;
inline constexpr int kPingFirstFieldId = 1101;  // row k: first 1101 + 2k, last 1102 + 2k

class PingSettingDialog : public QDialog {
  public:
    // Opens on the ranges of `settings`; Ok replaces them and writes `localProfile`.
    PingSettingDialog(ScanSettings& settings, std::string localProfile, QWidget* owner = nullptr);

  private:
    void ShowRanges();
    void TakeRanges();

    ScanSettings& settings_;
    std::string localProfile_;
    std::array<QLineEdit*, kMaxPingRanges> from_{};
    std::array<QLineEdit*, kMaxPingRanges> to_{};
};

}  // namespace nodulex::console
