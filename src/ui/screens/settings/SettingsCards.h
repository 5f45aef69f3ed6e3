#pragma once

// The cards of the Settings screen that stand on their own: the memory
// helper's panel, the low-storage alert card and the AI tools (MCP) section.
// Each reads the store's model it is given and follows its signals; none
// keeps a setting itself.

#include "store/AppStore.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;

namespace dornave::ui {

class ActionButton;
class Launcher;
class Switch;

class MemoryHelperSettings : public QWidget {
    Q_OBJECT
public:
    explicit MemoryHelperSettings(AppStore& store, QWidget* parent = nullptr);

    QLabel* stateLabel() const { return state_; }
    QLabel* errorLabel() const { return error_; }
    ActionButton* setupButton() const { return setup_; }
    ActionButton* disableButton() const { return disable_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppStore& store_;
    QLabel* state_ = nullptr;
    QLabel* error_ = nullptr;
    ActionButton* setup_ = nullptr;
    ActionButton* disable_ = nullptr;
};

class StorageAlertSettings : public QWidget {
    Q_OBJECT
public:
    explicit StorageAlertSettings(StorageAlerts& alerts, QWidget* parent = nullptr);

    Switch* toggle() const { return switch_; }
    QLineEdit* thresholdField() const { return field_; }
    ActionButton* applyButton() const { return apply_; }
    QLabel* invalidLabel() const { return invalid_; }
    QLabel* unavailableLabel() const { return unavailable_; }
    QLabel* statusLabel() const { return status_; }
    QWidget* permissionRow() const { return permission_; }
    QLabel* errorLabel() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void apply();
    void switched(bool on);

    StorageAlerts& alerts_;
    Switch* switch_ = nullptr;
    QLineEdit* field_ = nullptr;
    ActionButton* apply_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QLabel* invalid_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* permission_ = nullptr;
    QLabel* error_ = nullptr;
};

class McpSettingsView : public QWidget {
    Q_OBJECT
public:
    McpSettingsView(AppStore& store, std::shared_ptr<Launcher> launcher, QWidget* parent = nullptr);

    QString serverPath() const;
    Switch* toggle() const { return switch_; }
    QLabel* statusLabel() const { return status_; }
    ActionButton* codexButton() const { return codex_; }
    ActionButton* jsonButton() const { return json_; }
    // Whether this run is the application itself, as the server finds its
    // setting by the application's identifier.
    static bool ownIdentifier();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppStore& store_;
    std::shared_ptr<Launcher> launcher_;
    Switch* switch_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* codexText_ = nullptr;
    ActionButton* codex_ = nullptr;
    ActionButton* json_ = nullptr;
};

} // namespace dornave::ui
