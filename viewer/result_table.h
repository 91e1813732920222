// The result table (control 300): a title line, then the columns IP address, Host name, MAC
// address, Manufacturer and, when the result names a domain, NetBIOS name. With the NetBIOS
// column the table is split into two panes that scroll sideways on their own: the left one up to
// Manufacturer, the right one the NetBIOS name, the split bar 198 pixels from the left. Rows
// stay in file order; one row can be selected; nothing can be edited.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QSplitter;
class QStandardItemModel;
class QTreeView;

namespace nodulex::viewer {

inline constexpr int kTableId = 300;
inline constexpr int kSplitBarPosition = 198;        // pixels from the left edge
inline constexpr int kLabelRole = Qt::UserRole + 1;  // a row's own label: its IP address text

enum TableColumn { kIpColumn, kHostNameColumn, kMacColumn, kManufacturerColumn, kNetbiosColumn };

// The texts of one table row.
struct TableRow {
    QString ip;
    QString hostName;
    QString mac;
    QString manufacturer;
    QString netbiosName;
};

class ResultTable : public QWidget {
    Q_OBJECT

  public:
    // An empty table without columns or title line, as the window starts with.
    explicit ResultTable(QWidget* parent);
    // A table for one result file: its title line and four or five columns, no rows yet.
    ResultTable(QWidget* parent, const QString& title, bool netbiosColumn);

    // Appends a row after the last one; `row.ip` is also the row's label.
    void AppendRow(const TableRow& row);
    // Called with the row's label on a double-click on a row or Enter on the current row.
    void SetActivationHandler(std::function<void(const QString& label)> handler);

    int rowCount() const;
    int columnCount() const;
    QStandardItemModel* model() const { return model_; }
    QTreeView* leftPane() const { return left_; }
    QTreeView* rightPane() const { return right_; }  // nullptr without the NetBIOS column
    QSplitter* splitter() const { return splitter_; }
    QLabel* titleLine() const { return title_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTreeView* MakePane();
    void Activate(int row);

    QStandardItemModel* model_ = nullptr;
    QLabel* title_ = nullptr;
    QTreeView* left_ = nullptr;
    QTreeView* right_ = nullptr;
    QSplitter* splitter_ = nullptr;
    std::function<void(const QString&)> activate_;
};

}  // namespace nodulex::viewer
