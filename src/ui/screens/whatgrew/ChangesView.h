#pragma once

// The What grew screen: the folders and matching files that appeared or
// changed in size between the store's comparison scan and the scan on show,
// largest growth first, or the card that asks for a second scan. It is
// rebuilt from the store whenever one of them changes, once it is shown.

#include <QWidget> // first: moc needs QtCore set up before the standard headers

#include "screens/shared/ScreenContext.h"
#include "store/AppStore.h"

class QVBoxLayout;

namespace dornave::ui {

class ActionButton;

class ChangesView : public QWidget {
    Q_OBJECT

public:
    explicit ChangesView(const ScreenContext& context, QWidget* parent = nullptr);

    // Rebuilds what is shown from the store now.
    void refresh();

    // "Scan again" while the second-scan card is shown, else nullptr.
    ActionButton* scanButton() const { return scanButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void updateScanButton();
    QWidget* changeList(const QString& title, const std::vector<ScanChange>& changes, bool folders);
    QWidget* changeRow(const ScanChange& change, bool folder);
    void inspect(const ScanChange& change, bool folder);

    AppStore& store_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    ActionButton* scanButton_ = nullptr;
    bool stale_ = true;
};

} // namespace dornave::ui
