#include "ui/Unit1.h"
#include "ui/dorv_application.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

// The window for the keyboard alone and for screen readers, and mirrored in a right-to-left language.

void TForm1::name_controls()
{
    // A button or check box is read by its caption, and the user name field by its label; a field
    // or view without a caption of its own is named here.
    Edit1->setAccessibleName(tr("User name"));
    Edit1->setAccessibleDescription(tr("The account to archive: a name of the data folder, a Mastodon address "
                                       "(alice@mastodon.social) or a Bluesky handle. Enter starts the run."));
    Button1->setAccessibleDescription(tr("Downloads the user's timeline and stores the posts not stored yet"));
    Button3->setAccessibleDescription(tr("Stops the run after the page in progress (Escape)"));
    CheckBox1->setAccessibleDescription(
        tr("Checked, a run goes on past the posts stored already; unchecked, it stops at the first one"));
    CheckBox1->setToolTip(CheckBox1->accessibleDescription());
    Button4->setAccessibleDescription(
        tr("Asks Mastodon or Bluesky again about the stored posts of the account typed (of every such account when "
           "none is typed): marks those deleted there and the pinned ones, stores later versions, keeps the posts "
           "replies answer"));
    Button4->setToolTip(Button4->accessibleDescription());
    ProgressBar1->setAccessibleName(tr("Share of the timeline read"));
    Memo1->setAccessibleName(tr("Texts read"));
    Memo1->setAccessibleDescription(tr("One line for each post the run read"));
    Memo2->setAccessibleName(tr("Activity log"));
    Memo2->setAccessibleDescription(tr("What the tool did, each line with its time"));

    Edit2->setAccessibleName(tr("Search text"));
    Edit2->setAccessibleDescription(tr("Enter lists the stored posts that contain it; an empty search lists them all"));
    Button2->setAccessibleDescription(tr("Lists the stored posts that contain the search text"));
    CheckBox2->setAccessibleDescription(
        tr("Finds a text however its marks, letter forms, digits and case are written"));
    CheckBox2->setToolTip(CheckBox2->accessibleDescription());
    CheckBox3->setAccessibleDescription(
        tr("Lists only the posts a check of the stored posts found deleted at their source"));
    CheckBox3->setToolTip(CheckBox3->accessibleDescription());
    dbgrd1->setAccessibleName(tr("Found posts"));
    dbgrd1->setAccessibleDescription(
        tr("One row for each stored post that contains the search text; the arrows move through them and "
           "the post shows below"));
    PostView1->setAccessibleName(tr("Post"));
    PostView1->setAccessibleDescription(tr("The found post whole; Tab moves through its links"));
}

void TForm1::wire_keyboard()
{
    // Enter in a field does what the button beside it does.
    connect(Edit1, &QLineEdit::returnPressed, Button1, &QPushButton::click);
    connect(Edit2, &QLineEdit::returnPressed, Button2, &QPushButton::click);

    // Escape cancels a run, wherever the focus is.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            [this] { dorv_guarded([this] { Button3Click(); }); });

    // Ctrl+Tab and Ctrl+Shift+Tab change tabs from any control, the grid and the text views included,
    // which would otherwise take the keys for themselves.
    const auto step_tab = [this](int step) {
        const int count = PageControl1->count();
        PageControl1->setCurrentIndex((PageControl1->currentIndex() + step + count) % count);
    };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this), &QShortcut::activated, this,
            [step_tab] { step_tab(1); });
    for (const QKeySequence& back :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)})
        connect(new QShortcut(back, this), &QShortcut::activated, this, [step_tab] { step_tab(-1); });

    // Each tab's field takes the focus when its tab shows; the user name's when the window opens.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int tab) {
        QLineEdit* field = tab == 1 ? Edit2 : Edit1;
        if (field->isEnabled())
            field->setFocus(Qt::TabFocusReason);
    });
    Edit1->setFocus(Qt::OtherFocusReason);
}

// Qt mirrors what a layout places, never a control placed by hand. In a right-to-left language the
// controls go into layouts that keep the design's rows, order and sizes, each at least as wide as
// the design drew it and as its caption needs; the left-to-right window keeps its drawn places.
void TForm1::lay_out_right_to_left()
{
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(8, 8, 11, 11);
    window->addWidget(PageControl1);

    for (QWidget* w : std::initializer_list<QWidget*>{Edit1, Button1, Button3, Label4, Edit2, Button2})
        w->setMinimumWidth(w->width());
    // The progress line and bar take the room the others leave; the line's whole text is its tooltip.
    Label6->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QSizePolicy bar(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar.setRetainSizeWhenHidden(true);
    ProgressBar1->setSizePolicy(bar);
    ProgressBar1->setMinimumWidth(96);

    auto* download = new QGridLayout(TabSheet1);
    download->setContentsMargins(8, 3, 8, 8);
    download->setHorizontalSpacing(4);
    download->setVerticalSpacing(3);
    download->addWidget(Label1, 0, 0);
    download->addWidget(Label6, 0, 1, 1, 4);
    download->addWidget(Label5, 0, 5);
    download->addWidget(Edit1, 1, 0);
    download->addWidget(Button1, 1, 1);
    download->addWidget(Button3, 1, 2);
    download->addWidget(Label4, 1, 3);
    download->addWidget(ProgressBar1, 1, 4);
    download->addWidget(CheckBox1, 1, 5);
    download->addWidget(Memo1, 2, 0, 1, 6);
    download->addWidget(Memo2, 3, 0, 1, 6);
    download->addWidget(Button4, 4, 0, 1, 2);
    download->setRowStretch(2, Memo1->height());
    download->setRowStretch(3, Memo2->height());

    PostView1->setFixedHeight(PostView1->height());
    auto* search = new QGridLayout(TabSheet2);
    search->setContentsMargins(3, 3, 3, 3);
    search->setHorizontalSpacing(6);
    search->setVerticalSpacing(6);
    search->addWidget(Edit2, 0, 0);
    search->addWidget(Button2, 0, 1);
    search->addWidget(CheckBox2, 0, 2);
    search->addWidget(CheckBox3, 0, 3);
    search->setColumnStretch(4, 1);
    search->addWidget(Label2, 0, 5);
    search->addWidget(dbgrd1, 1, 0, 1, 6);
    search->addWidget(PostView1, 2, 0, 1, 6);
    search->setRowStretch(1, 1);
}
