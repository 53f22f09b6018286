// The settings page of the main window: its tree and views, the management tabs, and the language page.
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "gui/GuiTestSupport.h"
#include "session/Reports.h"
#include "settings/gui/CAppearance.h"
#include "settings/gui/CHomeView.h"
#include "settings/gui/CManage.h"
#include "settings/gui/CSettings.h"
#include "ui/CTabCtrlSSL.h"

namespace halden {
namespace {

using test::Child;
using test::MessageBoxScript;
using test::WaitUntil;

// Builds the settings page, its management view and its language page directly on the test's
// context and works them through their child widgets. Selecting a tree item swaps the visible
// view, and the management view arranges the tabs it is handed around its own language tab. The
// focus test puts the page into a real tab control, because the rule depends on which widget had
// the focus before the switch. The language tests compare the configuration file before and after
// a button, with a script answering the question box.
class SettingsPageTest : public test::GuiTest {
  protected:
    std::vector<std::string> TabTexts(QTabWidget& tabs) {
        std::vector<std::string> texts;
        for (int i = 0; i < tabs.count(); ++i) {
            texts.push_back(tabs.tabText(i).toStdString());
        }
        return texts;
    }
};

TEST_F(SettingsPageTest, TheTreeShowsOneViewAtATimeInThePagesLanguage) {
    // The language comes from the constructor argument alone; no record is saved here, so both
    // rounds run on the same context.
    for (const std::int32_t langId : {kLangIdEnglish, kLangIdVietnamese}) {
        SCOPED_TRACE(langId);
        CSettings page(m_context, langId);
        page.show();
        auto& tree = Child<QTreeWidget>(page, "tree");
        ASSERT_EQ(tree.topLevelItemCount(), 2);
        EXPECT_EQ(tree.topLevelItem(0)->text(0).toStdString(), LookupText(langId, 58));
        EXPECT_EQ(tree.topLevelItem(1)->text(0).toStdString(), LookupText(langId, 1003));
        CHomeView& home = page.Home();
        CManage& manage = page.Manage();
        // The first item's view is in front before anything has been selected by the test.
        EXPECT_TRUE(home.isVisible());
        EXPECT_FALSE(manage.isVisible());

        tree.setCurrentItem(tree.topLevelItem(1));
        EXPECT_FALSE(home.isVisible());
        EXPECT_TRUE(manage.isVisible());
        auto& tabs = Child<QTabWidget>(manage, "tabs");
        // With no pages handed in, the language tab is the only one.
        EXPECT_EQ(TabTexts(tabs), std::vector<std::string>{LookupText(langId, 110)});
        EXPECT_EQ(tabs.currentWidget(), &manage.Appearance());

        // An item of neither view (the language files changed under it) leaves the views as they are.
        auto* stranger = new QTreeWidgetItem(QStringList{QStringLiteral("Somewhere else")});
        tree.addTopLevelItem(stranger);
        // Selected while the management view is showing, so a fallback to the first view would be
        // noticed.
        tree.setCurrentItem(stranger);
        EXPECT_FALSE(home.isVisible());
        EXPECT_TRUE(manage.isVisible());

        tree.setCurrentItem(tree.topLevelItem(0));
        EXPECT_TRUE(home.isVisible());
        EXPECT_FALSE(manage.isVisible());
    }
}

TEST_F(SettingsPageTest, TheManagementViewOrdersTheHandedInPagesBeforeTheLanguageTab) {
    // Both orders of AddPage must end in the same tabs: the position comes from the tab constant
    // and not from the order of the calls.
    for (const bool passwordFirst : {true, false}) {
        SCOPED_TRACE(passwordFirst ? "password page first" : "e-mail page first");
        CManage manage(m_context, kLangIdEnglish);
        auto* password = new ui::CTabPageSSL;
        auto* email = new ui::CTabPageSSL;
        if (passwordFirst) {
            manage.AddPage(CManage::kPasswordTab, QString::fromStdString(Text(62)), password);
            manage.AddPage(CManage::kEmailTab, QString::fromStdString(Text(63)), email);
        } else {
            manage.AddPage(CManage::kEmailTab, QString::fromStdString(Text(63)), email);
            manage.AddPage(CManage::kPasswordTab, QString::fromStdString(Text(62)), password);
        }
        auto& tabs = Child<QTabWidget>(manage, "tabs");
        // The extra parentheses keep the commas of the list from splitting the macro's arguments.
        EXPECT_EQ(TabTexts(tabs), (std::vector<std::string>{Text(62), Text(63), Text(110)}));
        EXPECT_EQ(tabs.widget(0), password);
        EXPECT_EQ(tabs.widget(1), email);
        EXPECT_EQ(tabs.widget(2), &manage.Appearance());
        // Holds in the second round too, where the e-mail page was added first.
        EXPECT_EQ(tabs.currentIndex(), 0) << "the password page is in front";
        // QTabWidget keeps its pages in an inner stack, so the tab widget is the page's
        // grandparent. Being in that tree also means that the pages are deleted with it.
        EXPECT_EQ(password->parentWidget()->parentWidget(), &tabs);
    }
}

TEST_F(SettingsPageTest, TheTreeTakesTheFocusOnlyWhenTheWindowHasNone) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* outside = new QLineEdit(&window);
    auto* tabs = new ui::CTabCtrlSSL(&window);
    layout->addWidget(outside);
    layout->addWidget(tabs);
    auto* first = new ui::CTabPageSSL;
    auto* onFirst = new QLineEdit(first);
    tabs->AddSSLPage(QStringLiteral("first"), 0, first);
    auto* page = new CSettings(m_context, kLangIdEnglish);
    tabs->AddSSLPage(QStringLiteral("settings"), 1, page);
    window.show();
    window.activateWindow();
    // Activation is granted by the platform some time after the request, so the focus steps wait
    // for it.
    ASSERT_TRUE(WaitUntil([&] { return window.isActiveWindow(); }));
    auto& tree = Child<QTreeWidget>(*page, "tree");

    outside->setFocus();
    tabs->setCurrentIndex(1);
    EXPECT_EQ(window.focusWidget(), outside) << "a focus the user has stays where it is";

    tabs->setCurrentIndex(0);
    outside->clearFocus();
    // Makes sure that the next switch really starts from a window without a focus.
    ASSERT_EQ(window.focusWidget(), nullptr);
    tabs->setCurrentIndex(1);
    EXPECT_EQ(window.focusWidget(), &tree);

    // A focus on the page that the switch hides does not stay behind with it.
    tabs->setCurrentIndex(0);
    onFirst->setFocus();
    ASSERT_EQ(window.focusWidget(), onFirst);
    tabs->setCurrentIndex(1);
    // The tree need not have the focus yet when setCurrentIndex returns, because the old focus sat
    // on the page being hidden. This case therefore waits, where the one before compares at once.
    EXPECT_TRUE(WaitUntil([&] { return window.focusWidget() == &tree; }));
}

// The language page opened on `stored`, with its list set to `chosen` and OK pressed.
struct LanguageCase {
    const char* name;
    std::int32_t stored;
    // Both item fields are positions in the list, 0 for English and 1 for Vietnamese.
    int shownItem;
    int chosenItem;
    MessageResult answer;
    int itemAfter;               // what the list shows after the answer
    std::int32_t savedLanguage;  // 0: the file is left as it was
};

TEST_F(SettingsPageTest, TheLanguagePageAsksAndStoresOnlyAfterYes) {
    // In the first row the page opens on Vietnamese and shows item 1, item 0 is chosen and
    // refused, and the list returns to 1 with the file untouched. Closing the box counts as a
    // refusal. Choosing the language already in use still asks and, after Yes, still stores.
    const LanguageCase cases[] = {
        {"Vietnamese to English, no", kLangIdVietnamese, 1, 0, MessageResult::kNo, 1, 0},
        {"Vietnamese to English, box closed", kLangIdVietnamese, 1, 0, MessageResult::kCancel, 1, 0},
        {"Vietnamese to English, yes", kLangIdVietnamese, 1, 0, MessageResult::kYes, 0, kLangIdEnglish},
        {"English to Vietnamese, yes", kLangIdEnglish, 0, 1, MessageResult::kYes, 1, kLangIdVietnamese},
        {"the same language, yes", kLangIdEnglish, 0, 0, MessageResult::kYes, 0, kLangIdEnglish},
        {"an unknown language shows and stores English", 1031, 0, 0, MessageResult::kYes, 0, kLangIdEnglish},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRecord record;
        record.language.langId = c.stored;
        // Stands for everything in the record that a change of language must leave alone.
        record.restAPI.accessToken = "token of the signed-in user";
        ASSERT_TRUE(m_context.Save(record));
        const std::string before = test::ReadFileBytes(m_context.configPath());

        // Has to exist before OK is pressed, since it gives the answer while the click is still
        // running.
        MessageBoxScript boxes(c.answer);
        CAppearance page(m_context, c.stored);
        int changed = 0;
        QObject::connect(&page, &CAppearance::languageChanged, [&changed] { ++changed; });
        auto& list = Child<QComboBox>(page, "languages");
        ASSERT_EQ(list.count(), 2);
        // The expected texts are looked up with the stored id, so the row with 1031 requires the
        // page to treat an unknown language just as LookupText does.
        EXPECT_EQ(list.itemText(0).toStdString(), LookupText(c.stored, 111));
        EXPECT_EQ(list.itemText(1).toStdString(), LookupText(c.stored, 112));
        EXPECT_EQ(list.currentIndex(), c.shownItem);
        EXPECT_EQ(Child<QGroupBox>(page, "languageGroup").title().toStdString(), LookupText(c.stored, 113));

        list.setCurrentIndex(c.chosenItem);
        Child<QPushButton>(page, "apply").click();

        const std::vector<MessageBoxRequest> shown = boxes.boxes();
        ASSERT_EQ(shown.size(), 1u);
        // The question is put in the language the page was opened in, not in the one just chosen.
        EXPECT_EQ(shown[0].message, MessageBoxHtml(LookupText(c.stored, 259)));
        EXPECT_EQ(shown[0].caption, LookupText(c.stored, 90));
        EXPECT_EQ(shown[0].icon, MessageIcon::kQuestion);
        EXPECT_EQ(shown[0].buttons, MessageButtons::kYesNo);
        EXPECT_EQ(list.currentIndex(), c.itemAfter);
        // The signal follows the saving, not a difference: the row that keeps English expects it
        // once as well.
        EXPECT_EQ(changed, c.savedLanguage == 0 ? 0 : 1);
        if (c.savedLanguage == 0) {
            // After a refusal the bytes must match, so even rewriting the same record in another
            // form would fail. After Yes the loaded records are compared instead.
            EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), before);
        } else {
            ConfigRecord expected = record;
            expected.language.langId = c.savedLanguage;
            EXPECT_EQ(m_context.Load(), expected) << "the rest of the file stays";
        }
    }
}

TEST_F(SettingsPageTest, CancelReturnsToTheStoredLanguageWithoutAsking) {
    ConfigRecord record;
    record.language.langId = kLangIdVietnamese;
    ASSERT_TRUE(m_context.Save(record));
    MessageBoxScript boxes;
    CAppearance page(m_context, kLangIdVietnamese);
    // The file changes under the page: Cancel goes back to what the page was opened with.
    record.language.langId = kLangIdEnglish;
    // The file now says English while the page was opened with Vietnamese, so the two possible
    // sources for Cancel give different items.
    ASSERT_TRUE(m_context.Save(record));
    // Read after the second save, so the comparison at the end shows that Cancel writes nothing.
    const std::string before = test::ReadFileBytes(m_context.configPath());

    auto& list = Child<QComboBox>(page, "languages");
    list.setCurrentIndex(0);
    Child<QPushButton>(page, "revert").click();
    // Item 1 is the language given to the constructor; reading the file again would have left the
    // list on 0.
    EXPECT_EQ(list.currentIndex(), 1);
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), before);
}

}  // namespace
}  // namespace halden
