// Dialog 2000, "Set options": the scalar settings, each chosen from a fixed set of values: the
// three timeouts, automatic scanning and its interval, the log switches, the look-ups and the two
// result files with their names.
#pragma once

#include <QDialog>
#include <array>
#include <string>

#include "common/scan_settings.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QLineEdit;

namespace nodulex::console {

inline constexpr int kOptionsDialogId = 2000;
inline constexpr int kArpGroupBoxId = 2001;
inline constexpr int kLogGroupBoxId = 2002;
inline constexpr int kTcpBeuiGroupBoxId = 2003;
inline constexpr int kPingTimeoutGroupBoxId = 2004;
inline constexpr int kAutoRunGroupBoxId = 2005;
inline constexpr int kHtmlNameLabelId = 2006;
inline constexpr int kTextNameLabelId = 2007;

inline constexpr int kCreateHtmlBoxId = 131;
inline constexpr int kHtmlBrowseId = 132;
inline constexpr int kTextBrowseId = 133;
inline constexpr int kUseLogBoxId = 136;
inline constexpr int kCommonLogButtonId = 137;
inline constexpr int kSeparateLogsButtonId = 138;
inline constexpr int kAutoSaveBoxId = 139;
inline constexpr int kUseAutoRunBoxId = 140;
inline constexpr int kFirstIntervalButtonId = 141;  // 141..152: 5, 10, ..., 60 minutes
inline constexpr int kUseDnsBoxId = 155;
inline constexpr int kOtherDomainsBoxId = 156;
inline constexpr int kHtmlNameFieldId = 157;
inline constexpr int kTextNameFieldId = 158;
inline constexpr int kFirstPingTimeoutButtonId = 161;  // 161..170: 1..10 seconds
inline constexpr int kFirstArpButtonId = 181;          // 181..185: 3..15, 186..190: 30..90 ms
inline constexpr int kFirstTcpBeuiButtonId = 191;      // 191..195: 10..50 ms

inline constexpr char kHtmlPromptTitle[] = "Set name for saving Nodulex results as HTML file";
inline constexpr char kTextPromptTitle[] = "Set name for saving Nodulex results as TEXT file";

class OptionsDialog : public QDialog {
  public:
    // The radio groups, each with its own setting.
    enum Group { kArp, kLog, kTcpBeui, kPingTimeout, kAutoRun, kGroupCount };

    // Opens on a working copy of the scalar settings of `settings`; Ok copies it back and
    // writes `localProfile`.
    OptionsDialog(ScanSettings& settings, std::string localProfile, QWidget* owner = nullptr);

  private:
    QButtonGroup* AddRadioGroup(Group group, QWidget* box);
    QCheckBox* AddCheckBox(QWidget* parent, int id, const char* text, uint8_t ScanSettings::*flag);
    void BuildNameRow(QGridLayout* grid, int row, int boxId, const char* boxText,
                      uint8_t ScanSettings::*flag, int labelId, const char* labelText, int fieldId,
                      int browseId, bool html);
    // The working value for a pressed button, and the button that shows a working value.
    void SetFromButton(Group group, int id);
    int ButtonFor(Group group) const;
    void CheckGroup(Group group);
    void Browse(bool html);
    void ShowName(bool html);
    void TakeWorkingCopy();

    ScanSettings& settings_;
    std::string localProfile_;
    ScanSettings working_;  // only the fields this dialog edits are copied back
    std::array<QButtonGroup*, kGroupCount> groups_{};
    QLineEdit* htmlName_ = nullptr;
    QLineEdit* textName_ = nullptr;
};

}  // namespace nodulex::console
