#include "Unit1.h"
#include "archive.h"
#include "archive_schema.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTemporaryDir>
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

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    QString m_old_dir;
};

void TestSearchTab::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    create_archive(m_dir->filePath("Twitts.mdb"));
    m_old_dir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    {
        TwittArchive archive;
        archive.archive_open();
        int guid = 0;
        for (const char* text : {"Hello world", "مرحبا بالعالم", "", "50% off today", "semi;colon", "say hello"})
            archive.add_twitt("abc", "Tue, 15 Dec 2026 10:00:00 +0000", QString::fromUtf8(text),
                              QString::number(++guid));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("null-row"));
        db.setDatabaseName(m_dir->filePath("Twitts.mdb"));
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("INSERT INTO twitt (dorv_person, dorv_guid) VALUES ('abc', 'null-text')"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("null-row"));

    m_form = std::make_unique<TForm1>();
    m_form->show();
}

void TestSearchTab::cleanup()
{
    m_form.reset();
    QDir::setCurrent(m_old_dir);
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

void TestSearchTab::bad_archive_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a database") << QByteArray("Standard Jet DB\0\0\0 an older archive", 36);
}

void TestSearchTab::bad_archive()
{
    QFETCH(QByteArray, content);
    QCOMPARE(find_texts("hello").size(), 2);
    const QString path = m_dir->filePath("Twitts.mdb");
    QVERIFY(QFile::remove(path));
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QCOMPARE(find_texts("hello"), QStringList{});
    QCOMPARE(m_form->Memo2->document()->blockCount(), 1);
    QVERIFY(m_form->Memo2->toPlainText().size() > 20);
    QCOMPARE(QFile::exists(path), !content.isEmpty());
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }
}

QTEST_MAIN(TestSearchTab)
#include "test_search_tab.moc"
