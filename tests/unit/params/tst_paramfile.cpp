#include "params/ParamFile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Sixteen good lines, as a freshly saved file has them.
QByteArray goodFile()
{
    QByteArray out;
    for (int i = 0; i < ParamTable::Size; ++i)
        out += "P" + QByteArray::number(i) + "= " + QByteArray::number(i * 10) + " \r\n";
    return out;
}

QByteArray withLine(int index, const QByteArray &line)
{
    QList<QByteArray> lines = goodFile().split('\n');
    lines[index] = line + '\r';
    return lines.join('\n');
}
} // namespace

// The parameter file: its exact line format, and the reader's tolerance.
class TstParamFile : public QObject
{
    Q_OBJECT
private slots:
    void lineFormat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<float>("value");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("integral") << "Current Loop Proportional Gain" << 1000.0f
                                  << QByteArray("Current Loop Proportional Gain= 1000 \r\n");
        QTest::newRow("fraction") << "PeakCurrent" << 2.5f << QByteArray("PeakCurrent= 2.5 \r\n");
        QTest::newRow("single-precision 0.12") << "PeakCurrent" << 0.12f << QByteArray("PeakCurrent= 0.12 \r\n");
        QTest::newRow("milliseconds") << "Pulse Filtering Time" << 0.001f
                                      << QByteArray("Pulse Filtering Time= 0.001 \r\n");
        QTest::newRow("negative") << "Gain A" << -2.5f << QByteArray("Gain A=-2.5 \r\n");
        QTest::newRow("zero") << "Amplitude 1" << 0.0f << QByteArray("Amplitude 1= 0 \r\n");
        QTest::newRow("negative zero") << "Amplitude 1" << -0.0f << QByteArray("Amplitude 1= 0 \r\n");
        QTest::newRow("seven digits") << "X" << 1234567.0f << QByteArray("X= 1234567 \r\n");
        QTest::newRow("full range") << "Electronic Damp" << 65535.0f << QByteArray("Electronic Damp= 65535 \r\n");
        // Values the drive never holds, as a file may: plain decimals all the same.
        QTest::newRow("tiny") << "X" << 0.00005f << QByteArray("X= 0.00005 \r\n");
        QTest::newRow("huge") << "X" << 12345678.0f << QByteArray("X= 12345680 \r\n");
        QTest::newRow("negative tiny") << "X" << -0.00001f << QByteArray("X=-0.00001 \r\n");
    }
    void lineFormat()
    {
        QFETCH(QString, name);
        QFETCH(float, value);
        QFETCH(QByteArray, line);
        QCOMPARE(ParamFile::line(name, value), line);
    }

    void reader_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("badLine"); // 0: loads
        QTest::addColumn<int>("row");     // a row to look at when it loads
        QTest::addColumn<QString>("name");
        QTest::addColumn<float>("value");

        QTest::newRow("saved form") << goodFile() << 0 << 2 << "P2" << 20.0f;
        QTest::newRow("no spaces") << withLine(2, "PeakCurrent=2.5") << 0 << 2 << "PeakCurrent" << 2.5f;
        QTest::newRow("second =") << withLine(2, "PeakCurrent= 2.5 =x") << 0 << 2 << "PeakCurrent" << 2.5f;
        QTest::newRow("name from file") << withLine(0, "Gain A= 1200 ") << 0 << 0 << "Gain A" << 1200.0f;
        QTest::newRow("commas and quotes in name") << withLine(1, "a,\"b\",'c'; DROP TABLE VX120;--= 7 ") << 0 << 1
                                                   << "a,\"b\",'c'; DROP TABLE VX120;--" << 7.0f;
        QTest::newRow("point without zero") << withLine(3, "X= .5 ") << 0 << 3 << "X" << 0.5f;
        QTest::newRow("negative") << withLine(3, "X=-2.5 ") << 0 << 3 << "X" << -2.5f;
        QTest::newRow("exponent") << withLine(3, "X= 1e3 ") << 0 << 3 << "X" << 1000.0f;
        QTest::newRow("tabs and blanks") << withLine(3, "X=\t 4 \t") << 0 << 3 << "X" << 4.0f;
        QTest::newRow("LF only") << QByteArray(goodFile()).replace("\r\n", "\n") << 0 << 15 << "P15" << 150.0f;
        QTest::newRow("no line end at the end") << goodFile().chopped(2) << 0 << 15 << "P15" << 150.0f;
        QTest::newRow("more than sixteen lines")
            << goodFile() + "garbage without equals\r\n\x01\x02" << 0 << 15 << "P15" << 150.0f;
        QTest::newRow("long name") << withLine(4, QByteArray(20000, 'n') + "= 1 ") << 0 << 4
                                   << QString(20000, QLatin1Char('n')) << 1.0f;
        QTest::newRow("UTF-8 byte-order mark") << "\xEF\xBB\xBF" + goodFile() << 0 << 0 << "P0" << 0.0f;
        QTest::newRow("byte-order mark and a Latin-1 name")
            << "\xEF\xBB\xBF" + withLine(0, "Stromst\xe4rke= 3 ") << 0 << 0 << QStringLiteral("Stromstärke") << 3.0f;
        QTest::newRow("sixteen lines, then far more")
            << goodFile() + QByteArray(1 << 20, 'x') << 0 << 15 << "P15" << 150.0f;
        QTest::newRow("latin-1 name") << withLine(4, "Stromst\xe4rke= 3 ") << 0 << 4 << QStringLiteral("Stromstärke")
                                      << 3.0f;

        QTest::newRow("empty file") << QByteArray() << 1 << 0 << QString() << 0.0f;
        QTest::newRow("fifteen lines") << goodFile().left(goodFile().lastIndexOf("P15")) << 16 << 0 << QString()
                                       << 0.0f;
        QTest::newRow("missing =") << withLine(5, "P5 50") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("not a number") << withLine(5, "P5= abc ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("number then text") << withLine(5, "P5= 2.5abc ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("nothing after =") << withLine(5, "P5= ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("infinity") << withLine(5, "P5= inf ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("too big for single precision") << withLine(5, "P5= 1e40 ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("very long line") << withLine(7, "P7= 1 " + QByteArray(200000, ' ')) << 8 << 0 << QString()
                                        << 0.0f;
        QByteArray binary;
        for (int i = 0; i < 4096; ++i)
            binary += char((i * 37 + 11) & 0xFF);
        QTest::newRow("binary") << binary << 1 << 0 << QString() << 0.0f;
    }
    void reader()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, badLine);
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(float, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.kvd"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        const ParamFile::LoadResult r = ParamFile::load(path);
        QCOMPARE(r.badLine, badLine);
        QCOMPARE(r.set.has_value(), badLine == 0);
        if (!r.set) {
            QVERIFY(!r.reason.isEmpty());
            return;
        }
        QCOMPARE(r.set->names[size_t(row)], name);
        QCOMPARE(r.set->values[size_t(row)], value);
    }

    void missingFileDoesNotLoad()
    {
        QTemporaryDir dir;
        const ParamFile::LoadResult r = ParamFile::load(dir.filePath(QStringLiteral("none.kvd")));
        QVERIFY(!r.set);
        QVERIFY(!r.reason.isEmpty());
    }

    // Whatever a file gave the table, a save reads back the same.
    void saveThenLoadKeepsNamesAndValues()
    {
        ParamTable table;
        const float values[] = {1000, 200, 0.12f, 16, 3500, 1608, 0, 0, 128, 128, 50, 2000, 1, 6000, 6, 6.4f};
        for (int i = 0; i < ParamTable::Size; ++i)
            table[i].Value = values[i];
        table[0].Name = QStringLiteral("Gain, \"A\"");
        table[5].Value = -0.5f;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("set.kvd"));
        QVERIFY(ParamFile::save(path, table));
        const ParamFile::LoadResult r = ParamFile::load(path);
        QVERIFY(r.set);
        for (int i = 0; i < ParamTable::Size; ++i) {
            QCOMPARE(r.set->names[size_t(i)], table[i].Name);
            QCOMPARE(r.set->values[size_t(i)], table[i].Value);
        }
    }
};

QTEST_GUILESS_MAIN(TstParamFile)
#include "tst_paramfile.moc"
