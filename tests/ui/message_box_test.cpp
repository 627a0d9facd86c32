// The real modal message box, closed from a timer as an operator would, and
// the boundary that turns an escaping error into the error box.

#include "ui/message_box.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <ostream>
#include <stdexcept>

#include "platform/messages.hpp"
#include "ui/handler_boundary.hpp"

namespace {

// Filled by the poll in closeNextBox and checked after the box has closed. Some defaults would
// pass a check by themselves, as NoIcon does in the message case and a null offset as centred, so
// found has to be tested first.
struct Seen {
    bool found = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool okButton = false;
    bool parentless = false;
    bool applicationModal = false;
    bool plainText = false;
    QPoint centreOffset;
};

// Closes the first modal box that opens, remembering what it showed.
void closeNextBox(Seen& seen) {
    // The timer must run before the box is shown, because the show call returns only once the box
    // is closed. It has no parent and ends itself after the first box; seen is captured by
    // reference and must live until then.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The cast gives null for no modal widget and for one that is no message box; the next
        // tick looks again.
        if (!box || !box->isVisible()) return;
        seen.found = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = int(box->buttons().size());
        seen.okButton = box->button(QMessageBox::Ok) != nullptr;
        seen.parentless = box->parentWidget() == nullptr;
        seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
        seen.plainText = box->textFormat() == Qt::PlainText;
        seen.centreOffset =
            box->frameGeometry().center() - box->screen()->availableGeometry().center();
        box->button(QMessageBox::Ok)->click();
        // Deferred, since deleting the timer here would destroy the lambda while it is running.
        poll->deleteLater();
    });
    poll->start(5);
}

struct BoxCase {
    const char* name;
    bool error;
    QMessageBox::Icon icon;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class RealMessageBox : public testing::TestWithParam<BoxCase> {};

TEST_P(RealMessageBox, ShowsTextWithOneOkButtonCaptionedWithTheTitle) {
    ui::MessageBoxSink sink(QStringLiteral("specscan"));
    Seen seen;
    closeNextBox(seen);
    // text() returns the string as set in any format, so the tags compare equal even if drawn as
    // bold; the plainText check covers that.
    const QString text = QStringLiteral("Error <b>0</b> in _ComWrite");
    if (GetParam().error) {
        sink.showError(text);
    } else {
        sink.showMessage(text);
    }
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, "specscan");
    EXPECT_EQ(seen.text, text);
    EXPECT_TRUE(seen.plainText);
    EXPECT_EQ(seen.icon, GetParam().icon);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.okButton);
    EXPECT_TRUE(seen.parentless);
    EXPECT_TRUE(seen.applicationModal);
    // |dx| + |dy| leaves room for integer rounding of the two centres: (1, -1) passes with 2, (2,
    // 1) fails with 3.
    EXPECT_LE(seen.centreOffset.manhattanLength(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ui, RealMessageBox,
                         testing::Values(BoxCase{"message", false, QMessageBox::NoIcon},
                                         BoxCase{"error", true, QMessageBox::Critical}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EscapeCase {
    const char* name;
    std::function<void()> handler;
    bool completes;
    QStringList errors;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class HandlerBoundary : public testing::TestWithParam<EscapeCase> {};

TEST_P(HandlerBoundary, ShowsAnEscapingErrorWithAFullStop) {
    platform::RecordingMessageSink sink;
    // Declared after sink and so destroyed before it; while it lives, errors are recorded there.
    platform::ScopedMessageSink scoped(sink);
    EXPECT_EQ(ui::runHandler(GetParam().handler), GetParam().completes);
    EXPECT_EQ(sink.errors, GetParam().errors);
    EXPECT_TRUE(sink.messages.isEmpty());
}

// The text of a standard exception gets a full stop appended. The thrown int 42 carries no text,
// so a fixed sentence takes its place.
INSTANTIATE_TEST_SUITE_P(
    Ui, HandlerBoundary,
    testing::Values(EscapeCase{"returns", [] {}, true, {}},
                    EscapeCase{"standard_error",
                               [] { throw std::runtime_error("Floating point overflow"); },
                               false,
                               {"Floating point overflow."}},
                    EscapeCase{"other_error", [] { throw 42; }, false, {"Unknown error."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
