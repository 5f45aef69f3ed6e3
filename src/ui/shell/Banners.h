#pragma once

// The column of banners under the toolbar row, shared by every screen: the
// preview-mode banner for the whole run in preview mode, then the store's
// error and its notice, each until the user dismisses it. The notice waits
// while the System dashboard is shown and appears on the next screen.

#include "store/AppStore.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace dornave::ui {

class IconButton;
class SymbolView;

struct BannerState {
    bool preview = false;
    std::optional<QString> error;
    std::optional<QString> notice;

    bool operator==(const BannerState&) const = default;
};

BannerState bannerState(const AppStore& store);

// One message: its symbol, the text as it stands (every line, selectable)
// and a dismiss button.
class MessageBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInset = 28;

    MessageBanner(bool isError, QWidget* parent = nullptr);

    bool isError() const { return isError_; }
    QLabel* textLabel() const { return text_; }
    SymbolView* symbol() const { return symbol_; }
    IconButton* dismissButton() const { return dismiss_; }
    void setText(const QString& text);

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isError_;
    SymbolView* symbol_ = nullptr;
    QLabel* text_ = nullptr;
    IconButton* dismiss_ = nullptr;
};

class BannerColumn : public QWidget {
    Q_OBJECT
public:
    explicit BannerColumn(AppStore& store, QWidget* parent = nullptr);

    QWidget* previewBanner() const { return preview_; }
    MessageBanner* errorBanner() const { return error_; }
    MessageBanner* noticeBanner() const { return notice_; }

    void refresh();

private:
    AppStore& store_;
    QWidget* preview_ = nullptr;
    MessageBanner* error_ = nullptr;
    MessageBanner* notice_ = nullptr;
};

} // namespace dornave::ui
