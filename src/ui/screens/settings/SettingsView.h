#pragma once

// The Settings screen: three categories behind tabs ("Scanning", "System",
// "AI & integrations"), each a fresh scrolling page of cards with the
// version footer last, so a category always opens at its top with its
// disclosures collapsed. Every value shown lives in the store or its models.

#include "base/Launcher.h"
#include "screens/shared/ScreenContext.h"
#include "store/AppStore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace dornave::ui {

class ActionButton;
class SectionTab;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Category { scanning, system, ai };
    static QString title(Category category);

    // Asks the user for a file (the Mole executable); none when cancelled.
    using FileChooser = std::function<std::optional<QString>(QWidget* parent)>;
    static FileChooser dialogChooser();

    // `chooseFile` asks for the Mole executable (tests answer it themselves).
    explicit SettingsView(const ScreenContext& context, QWidget* parent = nullptr,
                          FileChooser chooseFile = dialogChooser());
    ~SettingsView() override;

protected:
    // Coming to Settings detects the analyzer anew.
    void showEvent(QShowEvent* event) override;
    // Leaving Settings forgets the category: it opens on "Scanning" again.
    void hideEvent(QHideEvent* event) override;

public:
    Category category() const { return category_; }
    void setCategory(Category category);
    SectionTab* tab(Category category) const;
    QScrollArea* page() const { return page_; }
    // The explanations' availability as last read: none while it is read.
    const std::optional<QString>& intelligenceText() const { return intelligenceText_; }

private:
    void rebuild();
    QWidget* discoveryCard();
    QWidget* followedCard(const QString& name, QPointer<QWidget>& held);
    QWidget* protectionsCard();
    QWidget* intelligenceCard();
    QWidget* footer();
    void refreshScanning();
    void refreshDiscovery();
    void refreshRules();
    void refreshMole();
    void readIntelligence();
    void orderTabs();

    AppStore& store_;
    std::shared_ptr<Launcher> launcher_;
    // Whether the context names a model to read the availability of.
    bool readsModel_ = false;
    FileChooser chooseFile_;
    Category category_ = Category::scanning;
    std::vector<std::pair<Category, SectionTab*>> tabs_;
    QVBoxLayout* column_ = nullptr;
    QScrollArea* page_ = nullptr;
    // The Scanning cards' parts that follow the store.
    QPointer<QWidget> rules_;
    QPointer<QWidget> mole_;
    QPointer<QWidget> discovery_;
    QPointer<QLabel> intelligenceLabel_;
    std::optional<QString> intelligenceText_;
    // The reading asked last; 0 for none.
    LocalModel::Request intelligenceRead_ = 0;
};

} // namespace dornave::ui
