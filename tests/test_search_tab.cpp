#include "Unit1.h"
#include "archive.h"
#include "archive_schema.h"
#include "raw_connection.h"
#include "temp_current_folder.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTest>

// "Find" on the "Search Twitts" tab against a real archive file.
class TestSearchTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void find_data();
    void find();
    void search_sees_rows_added_since();
    void bad_archive_data();
    void bad_archive();

private:
    QStringList find_texts(const QString& text);

    std::unique_ptr<TempCurrentFolder> m_dir;
    std::unique_ptr<TForm1> m_form;
};

void TestSearchTab::init()
{
    m_dir = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_dir->is_valid());
    create_archive(m_dir->file_path("Twitts.mdb"));
    {
        TwittArchive archive;
        archive.archive_open();
        int guid = 0;
        for (const char* text : {"Hello world", "مرحبا بالعالم", "", "50% off today", "semi;colon", "say hello"})
            archive.add_twitt("abc", "Tue, 15 Dec 2026 10:00:00 +0000", QString::fromUtf8(text),
                              QString::number(++guid));
    }
    QVERIFY(RawConnection(m_dir->file_path("Twitts.mdb"))
                .exec("INSERT INTO twitt (dorv_person, dorv_guid) VALUES ('abc', 'null-text')"));

    m_form = std::make_unique<TForm1>();
    m_form->show();
}

void TestSearchTab::cleanup()
{
    m_form.reset();
    m_dir.reset();
}

QStringList TestSearchTab::find_texts(const QString& text)
{
    m_form->Edit2->setText(text);
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    QSqlQueryModel* model = m_form->datasource1;
    while (model->canFetchMore())
        model->fetchMore();
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data().toString();
    out.sort();
    return out;
}

void TestSearchTab::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    const QString arabic = QString::fromUtf8("مرحبا بالعالم");
    QTest::newRow("empty text lists all but null")
        << QString() << QStringList{"", "50% off today", "Hello world", "say hello", "semi;colon", arabic};
    QTest::newRow("ASCII case ignored") << "HELLO" << QStringList{"Hello world", "say hello"};
    QTest::newRow("found nowhere") << "zebra" << QStringList{};
    QTest::newRow("arabic") << QString::fromUtf8("مرحبا") << QStringList{arabic};
    QTest::newRow("percent keeps its meaning") << "50%today" << QStringList{"50% off today"};
    QTest::newRow("underscore is any one character") << "semi_colon" << QStringList{"semi;colon"};
    QTest::newRow("quote changes nothing") << "' OR '1'='1" << QStringList{};
    QTest::newRow("text as typed, blanks kept") << " world" << QStringList{"Hello world"};
}

void TestSearchTab::find()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    QStringList expected = found;
    expected.sort();
    QCOMPARE(find_texts(text), expected);
    QCOMPARE(m_form->datasource1->columnCount(), 1);
    QCOMPARE(m_form->datasource1->headerData(0, Qt::Horizontal).toString(), QStringLiteral("dorv_twitt"));
    QCOMPARE(m_form->Memo2->toPlainText(), QString()); // a search logs nothing
}

void TestSearchTab::search_sees_rows_added_since()
{
    QCOMPARE(find_texts("fresh"), QStringList{});
    {
        TwittArchive other;
        other.archive_open();
        other.add_twitt("abc", "d", "a fresh row", "g-fresh");
    }
    QCOMPARE(find_texts("fresh"), QStringList{"a fresh row"});
}

// A missing archive is the error route's own test (test_main_window); here, files that are there
// but are no archive: the grid empties, the log says why, and the file is left as it was.
void TestSearchTab::bad_archive_data()
{
    QTest::addColumn<QByteArray>("content"); // a file's bytes, or "table:" and a table to make
    QTest::addColumn<QString>("reason");
    QTest::newRow("an older archive") << QByteArray("Standard Jet DB\0\0\0 an older archive", 36)
                                      << "the file is not a SQLite database (file is not a database)";
    QTest::newRow("a database without twitt")
        << QByteArray("table:CREATE TABLE notes (body TEXT)") << "the database has no table twitt";
}

void TestSearchTab::bad_archive()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QCOMPARE(find_texts("hello").size(), 2);
    const QString path = m_dir->file_path("Twitts.mdb");
    QVERIFY(QFile::remove(path));
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    if (content.startsWith("table:")) {
        QVERIFY(RawConnection(path).exec(QString::fromUtf8(content.mid(6))));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    QCOMPARE(find_texts("hello"), QStringList{});
    QCOMPARE(m_form->Memo2->document()->blockCount(), 1);
    const QString line = m_form->Memo2->toPlainText();
    QVERIFY2(line.endsWith(QStringLiteral(" : Cannot open archive %1: %2").arg(QDir::toNativeSeparators(path), reason)),
             qPrintable(line));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

QTEST_MAIN(TestSearchTab)
#include "test_search_tab.moc"
