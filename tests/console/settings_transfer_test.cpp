// "Read" and "Write" against a configuration port faked on the loopback: the bytes sent, the
// local copy and the record afterwards, and the warning when nobody answers.
#include "console/settings_transfer.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "console/main_dialog.h"
#include "console_fixture.h"

namespace nodulex::console {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleTest;
using testing::FakeConfigPort;
using Answer = FakeConfigPort::Answer;

std::string BlockText(const CommandBlock& block) {
    return std::string(block.begin(), block.end());
}

std::string Zeros(std::size_t count) {
    return std::string(count, '\0');
}

class SettingsTransferTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        state_.localProfile = LocalProfile();
        state_.server = port_.address();
        daemonFile_ = folder_.filePath("daemon.cfg").toStdString();
        received_ = folder_.filePath("received.cfg").toStdString();
    }
    // A profile as a daemon would send it, differing from the defaults.
    void WriteDaemonProfile() {
        ScanSettings daemon;
        daemon.ArpTO = 45;
        daemon.NumIPaddr = 1;
        daemon.AddrInfoIP[0] = {0x02004d0au, 0, 0xffffff00u, 0};
        daemon.NumIPinterval[0] = 1;
        daemon.HostInterval[0] = {{10, 0, 0}, {20, 0, 0}};
        ASSERT_TRUE(SaveSettings(daemonFile_, daemon));
    }
    void ExpectOnlyConnectWarning() {
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, "Nodulex Warning");
        EXPECT_EQ(boxes_[0].text, "Error in connect");
        EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
    }

    FakeConfigPort port_;
    ConsoleState state_;
    std::string daemonFile_;
    std::string received_;
    QWidget owner_;
};

TEST_F(SettingsTransferTest, ReadStoresTheDaemonsFileAsTheLocalCopyAndLoadsIt) {
    WriteDaemonProfile();
    port_.Serve(Answer::kSendFile, daemonFile_);
    ReadSettings(&owner_, state_, "get");
    EXPECT_EQ(BlockText(port_.Block()), "Getget" + Zeros(14));
    EXPECT_EQ(testing::ReadWhole(LocalProfile()), testing::ReadWhole(daemonFile_));
    EXPECT_EQ(state_.settings.ArpTO, 45u);
    EXPECT_EQ(state_.settings.NumIPaddr, 1);
    EXPECT_EQ(state_.settings.HostInterval[0].stop[0], 20u);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(SettingsTransferTest, WriteSendsTheWholeRecordAfterWritingTheLocalCopy) {
    state_.settings.PingTO = 7;
    state_.settings.NBactive = 1;
    port_.Serve(Answer::kReceiveFile, received_);
    WriteSettings(&owner_, state_, "put");
    EXPECT_TRUE(port_.received());
    EXPECT_EQ(BlockText(port_.Block()), "Putput" + Zeros(14));
    EXPECT_EQ(testing::ReadWhole(received_), testing::ReadWhole(LocalProfile()));
    EXPECT_TRUE(testing::SameRecord(testing::Loaded(received_), state_.settings));
    EXPECT_TRUE(boxes_.empty());
}

struct BlockCase {
    const char* name;
    bool read;
    std::string password;
    std::string block;
};
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandBlockBytes : public SettingsTransferTest,
                          public ::testing::WithParamInterface<BlockCase> {};

TEST_P(CommandBlockBytes, AreTheWordThePasswordAndZeros) {
    const BlockCase& c = GetParam();
    WriteDaemonProfile();
    port_.Serve(c.read ? Answer::kSendFile : Answer::kReceiveFile,
                c.read ? daemonFile_ : received_);
    if (c.read) {
        ReadSettings(&owner_, state_, c.password);
    } else {
        WriteSettings(&owner_, state_, c.password);
    }
    EXPECT_EQ(BlockText(port_.Block()), c.block);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandBlockBytes,
                         ::testing::Values(BlockCase{"EmptyRead", true, "", "Get" + Zeros(17)},
                                           BlockCase{"EmptyWrite", false, "", "Put" + Zeros(17)},
                                           BlockCase{"FifteenRead", true, "abcdefghijklmno",
                                                     "Getabcdefghijklmno" + Zeros(2)},
                                           BlockCase{"FifteenWrite", false, "ABCDEFGHIJKLMNO",
                                                     "PutABCDEFGHIJKLMNO" + Zeros(2)}),
                         [](const ::testing::TestParamInfo<BlockCase>& row) {
                             return row.param.name;
                         });

TEST_F(SettingsTransferTest, FailedReadDeletesTheLocalCopyAndKeepsTheRecordSilently) {
    state_.settings.ArpTO = 12;
    ASSERT_TRUE(SaveSettings(LocalProfile(), state_.settings));
    const ScanSettings before = state_.settings;
    port_.Serve(Answer::kClose);  // a wrong password, or a daemon busy with its settings
    ReadSettings(&owner_, state_, "wrong");
    port_.Block();
    EXPECT_FALSE(testing::Exists(LocalProfile()));
    EXPECT_TRUE(testing::SameRecord(state_.settings, before));
    EXPECT_TRUE(boxes_.empty());

    // "Write" still works: it writes the local copy again from memory before sending.
    FakeConfigPort next;
    state_.server = next.address();
    next.Serve(Answer::kReceiveFile, received_);
    WriteSettings(&owner_, state_, "put");
    EXPECT_TRUE(next.received());
    EXPECT_TRUE(testing::SameRecord(testing::Loaded(LocalProfile()), before));
    EXPECT_TRUE(testing::SameRecord(testing::Loaded(received_), before));
}

TEST_F(SettingsTransferTest, ReadOfAFileThatDoesNotParseWarnsAndKeepsTheRecord) {
    state_.settings.ArpTO = 12;
    const ScanSettings before = state_.settings;
    const std::string sent = "[Nodulex]\nArpTO = 2d000000\n[Nodulex\n";
    {
        std::ofstream out(daemonFile_, std::ios::binary);
        out << sent;
    }
    for (int read = 1; read <= 2; ++read) {  // each Read that brings such a file says so
        FakeConfigPort port;
        state_.server = port.address();
        port.Serve(Answer::kSendFile, daemonFile_);
        ReadSettings(&owner_, state_, "get");
        port.Block();
        ASSERT_EQ(boxes_.size(), static_cast<std::size_t>(read));
        EXPECT_EQ(boxes_.back().title, "Nodulex Warning");
        EXPECT_EQ(boxes_.back().icon, QMessageBox::Warning);
        EXPECT_EQ(boxes_.back().text.toStdString(),
                  LocalProfile() + " line 3: a section line must end in \"]\"\n\n" +
                      kReceivedProfileIgnored);
        EXPECT_TRUE(testing::SameRecord(state_.settings, before));
        EXPECT_EQ(testing::ReadWhole(LocalProfile()), sent);  // what came is kept, as it came
    }
}

TEST_F(SettingsTransferTest, ReadWithoutConnectionWarnsAndChangesNothing) {
    state_.settings.ArpTO = 12;
    ASSERT_TRUE(SaveSettings(LocalProfile(), state_.settings));
    const std::string copy = testing::ReadWhole(LocalProfile());
    const ScanSettings before = state_.settings;
    state_.server = testing::RefusingAddress();
    ReadSettings(&owner_, state_, "get");
    ExpectOnlyConnectWarning();
    EXPECT_EQ(testing::ReadWhole(LocalProfile()), copy);
    EXPECT_TRUE(testing::SameRecord(state_.settings, before));
}

TEST_F(SettingsTransferTest, WriteWithoutConnectionWarnsButHasRewrittenTheLocalCopy) {
    state_.settings.Interval = 35;
    state_.server = testing::RefusingAddress();
    WriteSettings(&owner_, state_, "put");
    ExpectOnlyConnectWarning();
    EXPECT_TRUE(testing::SameRecord(testing::Loaded(LocalProfile()), state_.settings));
}

TEST_F(SettingsTransferTest, LocalCopyThatIsNoProfileIsReplacedBeforeAWrite) {
    // Such a copy cannot be updated key by key; sending it would give the daemon stale bytes.
    const std::string junk = "this is not a profile\n";
    FILE* file = std::fopen(LocalProfile().c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(junk.c_str(), file);
    std::fclose(file);
    state_.settings.ArpTO = 75;
    port_.Serve(Answer::kReceiveFile, received_);
    WriteSettings(&owner_, state_, "put");
    EXPECT_TRUE(port_.received());
    EXPECT_EQ(testing::Loaded(received_).ArpTO, 75u);
}

TEST_F(SettingsTransferTest, TheInterfaceKeepsDrawingWhileTheDaemonIsSlow) {
    WriteDaemonProfile();
    port_.Serve(Answer::kSendFile, daemonFile_, 1500ms);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    ReadSettings(&owner_, state_, "get");
    EXPECT_GE(elapsed.elapsed(), 1400);
    EXPECT_GE(ticks, 10);  // events went on being handled all along
    EXPECT_EQ(state_.settings.ArpTO, 45u);
}

// The password dialogs themselves: masked, 15 characters, and Cancel sends nothing.
class PasswordDialogs : public SettingsTransferTest {
  protected:
    void SetUp() override {
        SettingsTransferTest::SetUp();
        ASSERT_TRUE(dialog_.Start({"127.0.0.1", QString::number(ntohs(port_.address().sin_port))}));
    }
    MainDialog dialog_{state_};
};

TEST_F(PasswordDialogs, ReadAsksWithDialog3100AndSendsAtMostFifteenCharacters) {
    WriteDaemonProfile();
    port_.Serve(Answer::kSendFile, daemonFile_);
    testing::OnNextModal(
        [](QWidget* modal) {
            EXPECT_EQ(modal->objectName(), "3100");
            EXPECT_EQ(modal->windowTitle(), "Enter password for reading CFG");
            auto* field = testing::Control<QLineEdit>(modal, 3101);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            EXPECT_TRUE(field->text().isEmpty());
            QTest::keyClicks(field, "abcdefghijklmnopqrst");
            testing::Control<QPushButton>(modal, 1)->click();
        },
        [&] { FindById<QAction>(&dialog_, kReadItemId)->trigger(); });
    EXPECT_EQ(BlockText(port_.Block()), "Getabcdefghijklmno" + Zeros(2));
    EXPECT_EQ(state_.settings.ArpTO, 45u);
}

TEST_F(PasswordDialogs, WriteAsksWithDialog3200) {
    ASSERT_TRUE(SaveSettings(LocalProfile(), state_.settings));
    port_.Serve(Answer::kReceiveFile, received_);
    testing::OnNextModal(
        [](QWidget* modal) {
            EXPECT_EQ(modal->objectName(), "3200");
            EXPECT_EQ(modal->windowTitle(), "Enter password for writing CFG");
            auto* field = testing::Control<QLineEdit>(modal, 3201);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            QTest::keyClicks(field, "put");
            QTest::keyClick(field, Qt::Key_Return);  // Ok is the default button
        },
        [&] { FindById<QAction>(&dialog_, kWriteItemId)->trigger(); });
    EXPECT_TRUE(port_.received());
    EXPECT_EQ(BlockText(port_.Block()), "Putput" + Zeros(14));
}

TEST_F(PasswordDialogs, CancelInEitherOpensNoConnection) {
    for (const int item : {kReadItemId, kWriteItemId}) {
        SetNextQuestionAnswer(QMessageBox::Yes);  // a Write of the bare defaults is confirmed
        testing::OnNextModal(
            [](QWidget* modal) {
                QTest::keyClicks(
                    testing::Control<QLineEdit>(modal, modal->objectName() == "3100" ? 3101 : 3201),
                    "get");
                testing::Control<QPushButton>(modal, 2)->click();
            },
            [&] { FindById<QAction>(&dialog_, item)->trigger(); });
    }
    EXPECT_FALSE(port_.Connected(200ms));
    EXPECT_FALSE(testing::Exists(LocalProfile()));  // nothing written by a cancelled "Write"
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Question);
}

// "Write" with nothing but the defaults in the record (no local copy, no "Read" in this run)
// would wipe the daemon's configuration: the operator is asked first.
class WriteOfDefaults : public PasswordDialogs {
  protected:
    void SetUp() override {
        PasswordDialogs::SetUp();
        SetPasswordHook([this](const PasswordDialogTemplate& asked) {
            asked_.push_back(asked.dialogId);
            return std::optional<QString>(asked.dialogId == 3100 ? "get" : "put");
        });
    }
    void Choose(int item) { FindById<QAction>(&dialog_, item)->trigger(); }
    void ExpectOnlyTheQuestion() {
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, "Nodulex Warning");
        EXPECT_EQ(boxes_[0].text,
                  "No settings have been read from the daemon. Send the default "
                  "settings and replace the daemon's configuration?");
        EXPECT_EQ(boxes_[0].icon, QMessageBox::Question);
    }

    std::vector<int> asked_;  // the password dialogs shown
};

TEST_F(WriteOfDefaults, IsAskedFirstAndNoSendsNothing) {
    Choose(kWriteItemId);  // no answer preset: No, the default button
    ExpectOnlyTheQuestion();
    EXPECT_TRUE(asked_.empty()) << "no password asked";
    EXPECT_FALSE(port_.Connected(300ms));
    EXPECT_FALSE(testing::Exists(LocalProfile()));
}

TEST_F(WriteOfDefaults, YesSendsThePutAsBefore) {
    port_.Serve(Answer::kReceiveFile, received_);
    SetNextQuestionAnswer(QMessageBox::Yes);
    Choose(kWriteItemId);
    ExpectOnlyTheQuestion();
    EXPECT_TRUE(port_.received());
    EXPECT_EQ(BlockText(port_.Block()), "Putput" + Zeros(14));
    EXPECT_TRUE(testing::SameRecord(testing::Loaded(received_), ScanSettings{}));
    EXPECT_EQ(asked_, std::vector<int>{3200});
}

TEST_F(WriteOfDefaults, IsNotAskedWithALocalCopy) {
    state_.settings.ArpTO = 75;
    ASSERT_TRUE(SaveSettings(LocalProfile(), state_.settings));
    port_.Serve(Answer::kReceiveFile, received_);
    Choose(kWriteItemId);
    ASSERT_TRUE(boxes_.empty());
    EXPECT_TRUE(port_.received());
    EXPECT_EQ(testing::Loaded(received_).ArpTO, 75u);
}

TEST_F(WriteOfDefaults, IsNotAskedAfterAReadEvenWhenALaterReadDeletedTheLocalCopy) {
    WriteDaemonProfile();
    port_.Serve(Answer::kSendFile, daemonFile_);
    Choose(kReadItemId);
    port_.Block();
    port_.Serve(Answer::kClose);  // refused: the local copy goes, the record stays
    Choose(kReadItemId);
    port_.Block();
    ASSERT_FALSE(testing::Exists(LocalProfile()));

    port_.Serve(Answer::kReceiveFile, received_);
    Choose(kWriteItemId);
    ASSERT_TRUE(boxes_.empty());
    EXPECT_TRUE(port_.received());
    EXPECT_EQ(testing::Loaded(received_).ArpTO, 45u);  // the daemon's own settings go back
}

TEST_F(WriteOfDefaults, RealQuestionBoxDefaultsToNoAndSendsOnlyAfterYes) {
    SetMessageBoxSink({});
    const auto answer = [&](bool escape) {
        testing::OnNextModal(
            [escape](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->windowTitle(), "Nodulex Warning");
                EXPECT_TRUE(box->text().startsWith("No settings have been read from the daemon."));
                EXPECT_EQ(box->icon(), QMessageBox::Question);
                EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                if (escape) {
                    QTest::keyClick(box, Qt::Key_Escape);
                } else {
                    box->button(QMessageBox::Yes)->click();
                }
            },
            [&] { Choose(kWriteItemId); });
    };
    answer(true);
    EXPECT_TRUE(asked_.empty());
    EXPECT_FALSE(port_.Connected(300ms));

    port_.Serve(Answer::kReceiveFile, received_);
    answer(false);
    EXPECT_TRUE(port_.received());
    EXPECT_EQ(BlockText(port_.Block()), "Putput" + Zeros(14));
}

}  // namespace
}  // namespace nodulex::console
