#include "demodata.h"
#include "sqlscript.h"
#include "taxid.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>

using namespace fis;

namespace {

// The host gives SQLite an NVL so that it runs the Oracle statements.
void nvl(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

using Params = std::map<QString, std::optional<QString>>;
using Rows = QList<QStringList>;

class Db
{
public:
    explicit Db(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
        sqlite3_create_function_v2(m_db, "NVL", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nvl,
                                   nullptr, nullptr, nullptr);
    }
    ~Db() { sqlite3_close(m_db); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    // Runs sql with named parameters (a missing value binds NULL); an error is returned in
    // *error and gives no rows.
    Rows rows(const QString &sql, const Params &params = {}, QString *error = nullptr) const
    {
        Rows out;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(m_db));
            else
                qWarning("%s: %s", qPrintable(sql), sqlite3_errmsg(m_db));
            return out;
        }
        for (const auto &[name, value] : params) {
            const int index = sqlite3_bind_parameter_index(stmt, name.toUtf8().constData());
            if (index > 0 && value)
                sqlite3_bind_text(stmt, index, value->toUtf8().constData(), -1, SQLITE_TRANSIENT);
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                row << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
            out << row;
        }
        sqlite3_finalize(stmt);
        return out;
    }

    QString value(const QString &sql, const Params &params = {}) const
    {
        const Rows r = rows(sql, params);
        return r.isEmpty() || r.first().isEmpty() ? QString() : r.first().first();
    }
    qint64 count(const QString &sql) const { return value(sql).toLongLong(); }

    QStringList userTables() const
    {
        QStringList names;
        for (const QStringList &r : rows(QStringLiteral(
                 "SELECT NAME FROM SQLITE_MASTER WHERE TYPE = 'table' AND NAME NOT LIKE "
                 "'sqlite_%' ORDER BY NAME")))
            names << r.first();
        return names;
    }

    // A digest of every row of the table, in storage order: by ROWID, or by the primary key for
    // a table WITHOUT ROWID.
    QByteArray tableDigest(const QString &table) const
    {
        QString order = QStringLiteral("ROWID");
        if (!rows(QStringLiteral("SELECT 1 FROM SQLITE_MASTER WHERE TYPE = 'table' AND NAME = :T "
                                 "AND UPPER(SQL) LIKE '%WITHOUT ROWID%'"),
                  {{QStringLiteral(":T"), table}})
                 .isEmpty()) {
            QStringList key;
            for (const QStringList &r :
                 rows(QStringLiteral("SELECT NAME FROM PRAGMA_TABLE_INFO(:T) WHERE PK > 0 "
                                     "ORDER BY PK"),
                      {{QStringLiteral(":T"), table}}))
                key << r.first();
            order = key.join(QLatin1Char(','));
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QStringList &r :
             rows(QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(table, order)))
            hash.addData(QByteArray(r.join(QChar(0x1F)).toUtf8() + '\n'));
        return hash.result();
    }

private:
    sqlite3 *m_db = nullptr;
};

// The module's statements as it sends them: the Oracle dialect, and the generic one where
// there is one.
namespace stmt {
const QString empresa = QStringLiteral(
    "SELECT CDEMPRESA, NMEMPRESA FROM EMPRESA WHERE (CDEMPRESA = :P_EMPRESA OR :P_TEMPRESA = "
    "'T') ORDER BY CDEMPRESA");
const QString imposto = QStringLiteral(
    "SELECT CDIMPOSTONFE, SGIMPOSTONFE, IDORGARRECADNFE FROM IMPOSTONFE WHERE (CDIMPOSTONFE = "
    ":P_CDIMPOSTO OR :P_TIMPOSTO = 'T') ORDER BY CDIMPOSTONFE");
const QString filial = QStringLiteral("SELECT CDFILIAL, NMFILIAL FROM FILIAL WHERE (CDFILIAL = "
                                      "NVL(:P_CDFILIAL, CDFILIAL)) ORDER BY CDFILIAL");
const QString inscrEstadGeneric = QStringLiteral(
    "SELECT CDINSCESTA FROM INSCRESTAD WHERE CDEMPRESA = :P_CDEMPRESA AND CDINSCESTA = "
    "NVL(:P_CDINSCESTA, CDINSCESTA) ORDER BY 1");
const QString inscrEstad = QStringLiteral(
    "SELECT CDINSCESTA, SGESTADO FROM INSCRESTAD WHERE CDEMPRESA = :P_CDEMPRESA AND CDINSCESTA "
    "= NVL(:P_CDINSCESTA, CDINSCESTA) ORDER BY 1");
const QString inscrMunicip = QStringLiteral(
    "SELECT CDINSCMUNI FROM INSCRMUNICIP WHERE CDEMPRESA = :P_CDEMPRESA AND CDINSCMUNI = "
    "NVL(:P_CDINSCMUNI, CDINSCMUNI) ORDER BY 1");
const QString pesqClie = QStringLiteral("SELECT CDCLIENTE, NMRAZSOCCLIE, NRINSJURCLIE, "
                                        "IDTPIJURCLIE, NMFANTCLIE FROM CLIENTE ORDER BY "
                                        "NMRAZSOCCLIE");
const QString validClie = QStringLiteral(
    "SELECT NMFANTCLIE, IDTPIJURCLIE FROM CLIENTE WHERE IDTPIJURCLIE = :P_IDTPIJURCLIE AND "
    "NRINSJURCLIE = :P_NRINSJURCLIE");
const QString tipoOperac = QStringLiteral(
    "SELECT T.CDTIPOOPER, T.NMTIPOOPER, IDENTRSAIDOP||CDTIPOOPER AS CHAVE FROM TIPOOPERAC T "
    "WHERE IDENTRSAIDOP = 'S' AND IDUTILOPER = 'S' AND ((CDTIPOOPER = :P_TIPOOPER) OR "
    "(:P_TODOS = 'T')) ORDER BY 1");
const QString tpOperacE = QStringLiteral(
    "SELECT CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP||CDTIPOOPER AS CHAVE FROM TIPOOPERAC T WHERE "
    "T.IDUTILOPER = 'S' AND T.IDENTRSAIDOP = 'E' AND T.IDUTILEMISNF = 'S' AND "
    "((T.CDTIPOOPER = :P_TIPOOPER) OR (:P_TODOS = 'T')) ORDER BY 1");
const QString serieNF = QStringLiteral(
    "SELECT CDSERIE, DSSERIE, CDEMPRESA, CDINSCESTA, CDSERIE AS CDSERIENUMNF, CDRELMODENF, "
    "CDRELESPENF, 'S'||CDSERIE AS CHAVE FROM SERIENF WHERE (CDEMPRESA = :P_CDEMPRESA) AND "
    "(CDINSCESTA = :P_CDINSCESTA) AND (CDINSCMUNI = :P_CDINSCMUNI) AND (CDSERIE = "
    "NVL(:P_CDSERIE, CDSERIE)) ORDER BY CDSERIE");
const QString serieEntr = QStringLiteral(
    "SELECT CDSERIEENTR, DSSERIEENTR, 'E'||CDSERIEENTR AS CHAVE FROM SERIEENTR WHERE "
    "(CDSERIEENTR = NVL(:P_CDSERIEENTR, CDSERIEENTR)) ORDER BY CDSERIEENTR");
} // namespace stmt

QString binPath(const QString &name)
{
    return qEnvironmentVariable("FIS_BIN_DIR") + QLatin1Char('/') + name;
}

} // namespace

class TestDemoData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void checkDigits_data();
    void checkDigits();

    void generationIsDeterministic();
    void outOfRangeInvoiceCountsAreRefused_data();
    void outOfRangeInvoiceCountsAreRefused();
    void regeneratingReplacesAnyFile();

    void moduleStatementsRun_data();
    void moduleStatementsRun();
    void columnSizesMatchTheModuleFields_data();
    void columnSizesMatchTheModuleFields();
    void dataFitsDeclaredSizes();
    void textsStayInLatin1_data();
    void textsStayInLatin1();

    void codesHaveTheirWidths_data();
    void codesHaveTheirWidths();
    void companiesHaveSeveralBranchesAndRegistrations();
    void everyTaxpayerNumberIsValid();
    void clientCheckMatchesTypeAndNumber_data();
    void clientCheckMatchesTypeAndNumber();
    void operationTypeLists();
    void seriesLists();
    void invoicesReferToTheirCompanysData();
    void invoiceValuesAddUp();
    void invoiceMixCoversTheCases();
    void defaultPeriodFindsPendingInvoices();
    void smallestDatabaseStillHasAPendingInvoice_data();
    void smallestDatabaseStillHasAPendingInvoice();

    void commandLineRefusesBadInvoiceCounts_data();
    void commandLineRefusesBadInvoiceCounts();
    void commandLineGeneratesAndSummarises();
    void commandLineRefusesBadConnections_data();
    void commandLineRefusesBadConnections();

    void scriptSplitting_data();
    void scriptSplitting();
    void everyEditionSplits_data();
    void everyEditionSplits();

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<Db> m_db;
};

void TestDemoData::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("demo.sqlite"));
    const DemoDataStats stats = generateDemoDatabase(m_path, 1500, 42);
    QCOMPARE(stats.invoices, 1500);
    m_db = std::make_unique<Db>(m_path);
}

void TestDemoData::checkDigits_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("cnpj");
    QTest::addColumn<bool>("valid");

    QTest::newRow("cnpj valid") << "11222333000181" << true << true;
    QTest::newRow("cnpj first check digit from remainder 0") << "10000000000307" << true << true;
    QTest::newRow("cnpj last digit wrong") << "11222333000182" << true << false;
    QTest::newRow("cnpj first digit wrong") << "11222333000191" << true << false;
    QTest::newRow("cnpj formatted") << "11.222.333/0001-81" << true << false;
    QTest::newRow("cnpj too short") << "1122233300018" << true << false;
    QTest::newRow("cnpj letters") << "1122233300018A" << true << false;
    QTest::newRow("cpf valid") << "52998224725" << false << true;
    QTest::newRow("cpf first check digit from remainder 1") << "10000000108" << false << true;
    QTest::newRow("cpf leading zeros") << "00000000191" << false << true;
    QTest::newRow("cpf last digit wrong") << "52998224724" << false << false;
    QTest::newRow("cpf repeated digit") << "11111111111" << false << false;
    QTest::newRow("cpf too long") << "529982247250" << false << false;
    QTest::newRow("cpf empty") << "" << false << false;
}

void TestDemoData::checkDigits()
{
    QFETCH(QString, number);
    QFETCH(bool, cnpj);
    QFETCH(bool, valid);
    QCOMPARE(cnpj ? taxid::isValidCnpj(number) : taxid::isValidCpf(number), valid);
    if (valid) {
        const qsizetype baseSize = cnpj ? 12 : 9;
        const QString digits = cnpj ? taxid::cnpjCheckDigits(number.left(baseSize))
                                    : taxid::cpfCheckDigits(number.left(baseSize));
        QCOMPARE(digits, number.mid(baseSize));
    }
}

void TestDemoData::generationIsDeterministic()
{
    const QString a = m_dir.filePath(QStringLiteral("a.sqlite"));
    const QString b = m_dir.filePath(QStringLiteral("b.sqlite"));
    const QString c = m_dir.filePath(QStringLiteral("c.sqlite"));
    generateDemoDatabase(a, 400, 7);
    generateDemoDatabase(b, 400, 7);
    generateDemoDatabase(c, 400, 8);

    {
        const Db da(a), db(b), dc(c);
        const QStringList tables = da.userTables();
        QCOMPARE(db.userTables(), tables);
        const QStringList invoiceTables = {QStringLiteral("NFCOMPRA"),
                                           QStringLiteral("NFCOMPRAITEM"),
                                           QStringLiteral("PARAMGERAL")};
        for (const QString &t : tables) {
            QCOMPARE(db.tableDigest(t), da.tableDigest(t));
            // Another seed draws other invoices but keeps the reference data.
            if (invoiceTables.contains(t))
                QVERIFY2(dc.tableDigest(t) != da.tableDigest(t), qPrintable(t));
            else
                QVERIFY2(dc.tableDigest(t) == da.tableDigest(t), qPrintable(t));
        }
    }
    QFile fa(a), fb(b);
    QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
    QVERIFY(fa.readAll() == fb.readAll());
}

void TestDemoData::outOfRangeInvoiceCountsAreRefused_data()
{
    QTest::addColumn<int>("invoices");
    QTest::addRow("one below the minimum") << kMinDemoInvoices - 1;
    QTest::addRow("one above the maximum") << kMaxDemoInvoices + 1;
    QTest::addRow("zero") << 0;
    QTest::addRow("negative") << -1;
}

void TestDemoData::outOfRangeInvoiceCountsAreRefused()
{
    QFETCH(int, invoices);
    const QString path = m_dir.filePath(QStringLiteral("refused.sqlite"));
    QVERIFY_THROWS_EXCEPTION(DemoDataError, generateDemoDatabase(path, invoices));
    QVERIFY(!QFile::exists(path));
}

void TestDemoData::regeneratingReplacesAnyFile()
{
    const QString path = m_dir.filePath(QStringLiteral("replaced.sqlite"));
    QFile junk(path);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a database at all");
    junk.close();
    QFile wal(path + QStringLiteral("-wal"));
    QVERIFY(wal.open(QIODevice::WriteOnly));
    wal.write("stale");
    wal.close();

    generateDemoDatabase(path, 10);
    const Db db(path);
    QCOMPARE(db.count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA")), 10);
    QCOMPARE(db.value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    QVERIFY_THROWS_EXCEPTION(DemoDataError,
                             demoDatabaseSummary(m_dir.filePath(QStringLiteral("none.sqlite"))));
}

// Row counts follow from the fixed reference data.
void TestDemoData::moduleStatementsRun_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Params>("params");
    QTest::addColumn<int>("expectedRows");

    const QString co01 = QStringLiteral("01");
    const QString ie0001 = QStringLiteral("052147836");
    using namespace stmt;
    QTest::newRow("qryEmpresa one") << empresa << Params{{":P_EMPRESA", co01}} << 1;
    QTest::newRow("qryEmpresa all") << empresa << Params{{":P_TEMPRESA", "T"}} << 3;
    QTest::newRow("qryImposto one") << imposto << Params{{":P_CDIMPOSTO", "01"}} << 1;
    QTest::newRow("qryImposto unknown") << imposto << Params{{":P_CDIMPOSTO", "99"}} << 0;
    QTest::newRow("qryFilial all") << filial << Params{} << 7;
    QTest::newRow("qryFilial one") << filial << Params{{":P_CDFILIAL", "0005"}} << 1;
    QTest::newRow("qryInscrEstad generic")
        << inscrEstadGeneric << Params{{":P_CDEMPRESA", co01}} << 5;
    QTest::newRow("qryInscrEstad one")
        << inscrEstad << Params{{":P_CDEMPRESA", co01}, {":P_CDINSCESTA", ie0001}} << 1;
    QTest::newRow("qryInscrEstad other company")
        << inscrEstad << Params{{":P_CDEMPRESA", "02"}, {":P_CDINSCESTA", ie0001}} << 0;
    QTest::newRow("qryInscrEstad company without")
        << inscrEstad << Params{{":P_CDEMPRESA", "03"}} << 0;
    QTest::newRow("qryInscrMunicip") << inscrMunicip << Params{{":P_CDEMPRESA", "02"}} << 3;
    QTest::newRow("qryPesqClie") << pesqClie << Params{} << 2000;
    QTest::newRow("qryTipoOperac") << tipoOperac << Params{{":P_TODOS", "T"}} << 5;
    QTest::newRow("qryTipoOperac one") << tipoOperac << Params{{":P_TIPOOPER", "07"}} << 1;
    QTest::newRow("qryTpOperacE") << tpOperacE << Params{{":P_TODOS", "T"}} << 5;
    QTest::newRow("qrySerieNF") << serieNF
                                << Params{{":P_CDEMPRESA", co01},
                                          {":P_CDINSCESTA", ie0001},
                                          {":P_CDINSCMUNI", "2145870010"}}
                                << 4;
    QTest::newRow("qrySerieEntr") << serieEntr << Params{} << 7;
}

void TestDemoData::moduleStatementsRun()
{
    QFETCH(QString, sql);
    QFETCH(Params, params);
    QFETCH(int, expectedRows);
    QString error;
    const Rows rows = m_db->rows(sql, params, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), expectedRows);
}

void TestDemoData::columnSizesMatchTheModuleFields_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("size");

    const struct
    {
        const char *table, *column;
        int size;
    } fields[] = {
        {"IMPOSTONFE", "CDIMPOSTONFE", 2},
        {"IMPOSTONFE", "SGIMPOSTONFE", 10},
        {"IMPOSTONFE", "IDORGARRECADNFE", 1},
        {"EMPRESA", "CDEMPRESA", 2},
        {"EMPRESA", "NMEMPRESA", 40},
        {"FILIAL", "CDFILIAL", 4},
        {"FILIAL", "NMFILIAL", 30},
        {"INSCRESTAD", "CDINSCESTA", 16},
        {"INSCRESTAD", "SGESTADO", 2},
        {"INSCRMUNICIP", "CDINSCMUNI", 16},
        {"CLIENTE", "CDCLIENTE", 21},
        {"CLIENTE", "NRINSJURCLIE", 20},
        {"CLIENTE", "NMRAZSOCCLIE", 50},
        {"CLIENTE", "NMFANTCLIE", 50},
        {"CLIENTE", "IDTPIJURCLIE", 1},
        {"TIPOOPERAC", "CDTIPOOPER", 2},
        {"TIPOOPERAC", "NMTIPOOPER", 30},
        {"TIPOOPERAC", "IDENTRSAIDOP", 1},
        {"SERIENF", "CDSERIE", 5},
        {"SERIENF", "DSSERIE", 20},
        {"SERIENF", "CDRELMODENF", 100},
        {"SERIENF", "CDRELESPENF", 100},
        {"SERIEENTR", "CDSERIEENTR", 5},
        {"SERIEENTR", "DSSERIEENTR", 20},
        {"NFCOMPRA", "IDENTRSAIDOP", 1},
        {"NFCOMPRA", "IDNFCOMPRALEG", 1},
        {"NFCOMPRA", "CDFILIAL", 4},
        {"NFCOMPRA", "NRLANCTONF", 10},
        {"NFCOMPRA", "NRNOTAFISC", 20},
        {"NFCOMPRA", "CDTIPOOPER", 2},
        {"NFCOMPRA", "CDINSCESTA", 16},
        {"NFCOMPRA", "CDINSCMUNI", 16},
        {"NFCOMPRA", "CDSERIE", 5},
        {"NFCOMPRA", "CDCLIENTE", 21},
        {"LISTACOMPRALEGNF", "NRLISTA", 10},
        {"LISTACOMPRALEGNF", "CDLISTA", 50},
        {"LISTACOMPRALEGNF", "CDINSCESTA", 20},
        {"ARQCOMPRALEG", "CDINSCESTA", 16},
        {"ARQCOMPRALEG", "NOMEARQUIVO", 16},
        {"BLOCOARQCOMPRALEG", "NRSEQARQMAG", 10},
        // A block of 250 lines of 126 characters.
        {"BLOCOARQCOMPRALEG", "DSREGARQMAG", 31500},
    };
    for (const auto &f : fields)
        QTest::addRow("%s.%s", f.table, f.column)
            << QString::fromLatin1(f.table) << QString::fromLatin1(f.column) << f.size;
}

void TestDemoData::columnSizesMatchTheModuleFields()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(int, size);
    const QString type =
        m_db->value(QStringLiteral("SELECT TYPE FROM PRAGMA_TABLE_INFO(:T) WHERE NAME = :C"),
                    {{QStringLiteral(":T"), table}, {QStringLiteral(":C"), column}});
    QVERIFY2(!type.isEmpty(), "column missing");
    QVERIFY2(type.startsWith(QLatin1String("VARCHAR(")) || type.startsWith(QLatin1String("CHAR(")),
             qPrintable(type));
    QCOMPARE(type.section(QLatin1Char('('), 1).chopped(1).toInt(), size);
}

// SQLite does not enforce VARCHAR sizes: the other databases will.
void TestDemoData::dataFitsDeclaredSizes()
{
    const QRegularExpression sized(QStringLiteral("^(?:VAR)?CHAR\\((\\d+)\\)$"));
    int checked = 0;
    for (const QString &table : m_db->userTables()) {
        for (const QStringList &col : m_db->rows(
                 QStringLiteral("SELECT NAME, TYPE FROM PRAGMA_TABLE_INFO('%1')").arg(table))) {
            const auto m = sized.match(col[1]);
            if (!m.hasMatch())
                continue;
            const int longest =
                m_db->value(QStringLiteral("SELECT MAX(LENGTH(%1)) FROM %2").arg(col[0], table))
                    .toInt();
            QVERIFY2(longest <= m.captured(1).toInt(),
                     qPrintable(table + QLatin1Char('.') + col[0]));
            ++checked;
        }
    }
    QVERIFY(checked > 80);
}

// Texts stay inside Latin-1, so the output can strip accents from single bytes.
void TestDemoData::textsStayInLatin1_data()
{
    QTest::addColumn<QString>("table");
    QTest::addRow("clients") << "CLIENTE";
    QTest::addRow("products") << "PRODUTO";
    QTest::addRow("state registrations") << "INSCRESTAD";
    QTest::addRow("operation types") << "TIPOOPERAC";
    QTest::addRow("companies") << "EMPRESA";
    QTest::addRow("branches") << "FILIAL";
}

void TestDemoData::textsStayInLatin1()
{
    QFETCH(QString, table);
    const Rows rows = m_db->rows(QStringLiteral("SELECT * FROM %1").arg(table));
    QVERIFY(!rows.isEmpty());
    for (const QStringList &row : rows)
        for (const QString &v : row)
            for (QChar ch : v)
                QVERIFY2(ch.unicode() <= 0xFF, qPrintable(v));
}

void TestDemoData::codesHaveTheirWidths_data()
{
    // Each query counts the rows that break the rule.
    QTest::addColumn<QString>("offenders");
    QTest::addRow("tax codes") << QStringLiteral(
        "SELECT COUNT(*) FROM IMPOSTONFE WHERE CDIMPOSTONFE NOT GLOB '[0-9][0-9]'");
    QTest::addRow("company codes")
        << QStringLiteral("SELECT COUNT(*) FROM EMPRESA WHERE CDEMPRESA NOT GLOB '[0-9][0-9]'");
    QTest::addRow("branch codes") << QStringLiteral(
        "SELECT COUNT(*) FROM FILIAL WHERE CDFILIAL NOT GLOB '[0-9][0-9][0-9][0-9]'");
    QTest::addRow("state registrations") << QStringLiteral(
        "SELECT COUNT(*) FROM INSCRESTAD WHERE LENGTH(CDINSCESTA) > 14 OR CDINSCESTA = ''");
    QTest::addRow("postings") << QStringLiteral(
        "SELECT COUNT(*) FROM NFCOMPRA WHERE LENGTH(NRLANCTONF) <> 10 "
        "OR NRLANCTONF GLOB '*[^0-9]*'");
    QTest::addRow("invoice numbers")
        << QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA WHERE NRNOTAFISC GLOB '*[^0-9]*'");
    QTest::addRow("fiscal codes") << QStringLiteral(
        "SELECT COUNT(*) FROM NFCOMPRA WHERE NRCFOP NOT GLOB '[1256][0-9][0-9][0-9]' "
        "OR (IDENTRSAIDOP = 'E') <> (NRCFOP GLOB '[12]*')");
    QTest::addRow("models") << QStringLiteral(
        "SELECT COUNT(*) FROM NFCOMPRA WHERE CDMODELONF NOT IN ('01', '55')");
    QTest::addRow("flags") << QStringLiteral(
        "SELECT COUNT(*) FROM NFCOMPRA WHERE IDNFCOMPRALEG NOT IN ('S', 'N') "
        "OR IDSITUACAO NOT IN ('S', 'N') OR IDENTRSAIDOP NOT IN ('E', 'S')");
    QTest::addRow("products") << QStringLiteral(
        "SELECT COUNT(*) FROM PRODUTO WHERE CDNCM NOT GLOB "
        "'[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]' OR LENGTH(CDPRODUTO) > 14");
}

void TestDemoData::codesHaveTheirWidths()
{
    QFETCH(QString, offenders);
    QCOMPARE(m_db->count(offenders), 0);
}

void TestDemoData::companiesHaveSeveralBranchesAndRegistrations()
{
    QCOMPARE(m_db->value(QStringLiteral("SELECT GROUP_CONCAT(CDEMPRESA) FROM (SELECT CDEMPRESA "
                                        "FROM FILIAL GROUP BY 1 HAVING COUNT(*) > 1)")),
             QStringLiteral("01,02"));
    QCOMPARE(m_db->value(QStringLiteral("SELECT GROUP_CONCAT(CDEMPRESA) FROM (SELECT CDEMPRESA "
                                        "FROM INSCRESTAD GROUP BY 1 HAVING COUNT(*) > 1)")),
             QStringLiteral("01,02"));
    QVERIFY(m_db->count(
                QStringLiteral("SELECT COUNT(*) FROM IMPOSTONFE WHERE CDIMPOSTONFE = '01'")) == 1);
}

void TestDemoData::everyTaxpayerNumberIsValid()
{
    std::map<QString, int> types;
    for (const QStringList &r :
         m_db->rows(QStringLiteral("SELECT IDTPIJURCLIE, NRINSJURCLIE, CDCLIENTE FROM CLIENTE"))) {
        ++types[r[0]];
        if (r[0] == QLatin1String("J"))
            QVERIFY2(taxid::isValidCnpj(r[1]), qPrintable(r[2] + QLatin1Char(' ') + r[1]));
        else if (r[0] == QLatin1String("F"))
            QVERIFY2(taxid::isValidCpf(r[1]), qPrintable(r[2] + QLatin1Char(' ') + r[1]));
        else
            QVERIFY2(r[0] == QLatin1String("O") && r[1].isEmpty(), qPrintable(r[2]));
    }
    QVERIFY(types["J"] > 1000);
    QVERIFY(types["F"] > 100);
    QVERIFY(types["O"] > 0);
    QCOMPARE(m_db->count(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM CLIENTE WHERE "
                                        "NRINSJURCLIE IS NOT NULL GROUP BY NRINSJURCLIE "
                                        "HAVING COUNT(*) > 1)")),
             0);

    const Rows own = m_db->rows(QStringLiteral(
        "SELECT NRCNPJEMPRESA FROM EMPRESA UNION ALL SELECT NRCNPJFILIAL FROM FILIAL "
        "UNION ALL SELECT NRCNPJ FROM INSCRESTAD"));
    QCOMPARE(own.size(), 3 + 7 + 8);
    for (const QStringList &r : own)
        QVERIFY2(taxid::isValidCnpj(r[0]), qPrintable(r[0]));
}

// The filter's client check finds a client by person type and stored number, nothing else.
void TestDemoData::clientCheckMatchesTypeAndNumber_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("otherType");
    QTest::addRow("legal entity (CNPJ)") << "J"
                                         << "F";
    QTest::addRow("person (CPF)") << "F"
                                  << "J";
}

void TestDemoData::clientCheckMatchesTypeAndNumber()
{
    QFETCH(QString, type);
    QFETCH(QString, otherType);
    const QString &validate = stmt::validClie;
    const QString number =
        m_db->value(QStringLiteral("SELECT MIN(NRINSJURCLIE) FROM CLIENTE WHERE IDTPIJURCLIE = :T"),
                    {{QStringLiteral(":T"), type}});
    QVERIFY(!number.isEmpty());
    QCOMPARE(m_db->rows(validate, {{QStringLiteral(":P_IDTPIJURCLIE"), type},
                                   {QStringLiteral(":P_NRINSJURCLIE"), number}})
                 .size(),
             1);
    QCOMPARE(m_db->rows(validate, {{QStringLiteral(":P_IDTPIJURCLIE"), otherType},
                                   {QStringLiteral(":P_NRINSJURCLIE"), number}})
                 .size(),
             0);
}

void TestDemoData::operationTypeLists()
{
    const QString &exits = stmt::tipoOperac;
    const QString &entries = stmt::tpOperacE;
    const Params all{{QStringLiteral(":P_TODOS"), QStringLiteral("T")}};
    QStringList exitCodes, entryCodes, keys;
    for (const QStringList &r : m_db->rows(exits, all)) {
        exitCodes << r[0];
        keys << r[2];
    }
    for (const QStringList &r : m_db->rows(entries, all)) {
        entryCodes << r[0];
        keys << r[2];
    }
    QStringList both;
    for (const QString &code : exitCodes)
        if (entryCodes.contains(code))
            both << code;
    QVERIFY2(both.size() >= 2, qPrintable(both.join(QLatin1Char(','))));
    for (const QString &code : both)
        QVERIFY(keys.contains(QLatin1Char('S') + code) && keys.contains(QLatin1Char('E') + code));

    // Types that exist but are never offered.
    QVERIFY(m_db->count(QStringLiteral("SELECT COUNT(*) FROM TIPOOPERAC WHERE IDUTILOPER <> 'S'")) >
            0);
    const Rows hiddenEntries = m_db->rows(QStringLiteral(
        "SELECT CDTIPOOPER FROM TIPOOPERAC WHERE IDENTRSAIDOP = 'E' AND IDUTILOPER = 'S' "
        "AND IDUTILEMISNF <> 'S'"));
    QVERIFY(!hiddenEntries.isEmpty());
    for (const QStringList &r : hiddenEntries)
        QVERIFY(!entryCodes.contains(r[0]));

    // Invoices carry a type of their own direction.
    QCOMPARE(m_db->count(QStringLiteral(
                 "SELECT COUNT(*) FROM NFCOMPRA N WHERE NOT EXISTS (SELECT 1 FROM TIPOOPERAC T "
                 "WHERE T.CDTIPOOPER = N.CDTIPOOPER AND T.IDENTRSAIDOP = N.IDENTRSAIDOP)")),
             0);
}

void TestDemoData::seriesLists()
{
    const QString &ownSeries = stmt::serieNF;
    const Rows entrySeries = m_db->rows(stmt::serieEntr);
    QStringList entryCodes;
    for (const QStringList &r : entrySeries)
        entryCodes << r[0];

    // Every registration pair of a branch offers series, some of them also entry series.
    const Rows pairs = m_db->rows(QStringLiteral(
        "SELECT I.CDEMPRESA, I.CDINSCESTA, M.CDINSCMUNI FROM INSCRESTAD I JOIN INSCRMUNICIP M "
        "ON M.CDEMPRESA = I.CDEMPRESA AND M.CDFILIAL = I.CDFILIAL"));
    QCOMPARE(pairs.size(), 7);
    bool someOnlyOwn = false;
    for (const QStringList &p : pairs) {
        const Rows series = m_db->rows(ownSeries, {{QStringLiteral(":P_CDEMPRESA"), p[0]},
                                                   {QStringLiteral(":P_CDINSCESTA"), p[1]},
                                                   {QStringLiteral(":P_CDINSCMUNI"), p[2]}});
        QVERIFY2(!series.isEmpty(), qPrintable(p.join(QLatin1Char('/'))));
        bool shared = false;
        for (const QStringList &s : series) {
            shared = shared || entryCodes.contains(s[0]);
            someOnlyOwn = someOnlyOwn || !entryCodes.contains(s[0]);
        }
        QVERIFY2(shared, qPrintable(p.join(QLatin1Char('/'))));
    }
    QVERIFY(someOnlyOwn);

    // Entries take an entry series; exits one of their registration pair.
    QCOMPARE(m_db->count(QStringLiteral(
                 "SELECT COUNT(*) FROM NFCOMPRA N WHERE IDENTRSAIDOP = 'E' AND NOT EXISTS "
                 "(SELECT 1 FROM SERIEENTR S WHERE S.CDSERIEENTR = N.CDSERIE)")),
             0);
    QCOMPARE(m_db->count(QStringLiteral(
                 "SELECT COUNT(*) FROM NFCOMPRA N WHERE IDENTRSAIDOP = 'S' AND NOT EXISTS "
                 "(SELECT 1 FROM SERIENF S WHERE S.CDEMPRESA = N.CDEMPRESA AND S.CDINSCESTA = "
                 "N.CDINSCESTA AND S.CDINSCMUNI = N.CDINSCMUNI AND S.CDSERIE = N.CDSERIE)")),
             0);
}

void TestDemoData::invoicesReferToTheirCompanysData()
{
    const struct
    {
        const char *what, *sql;
    } orphans[] = {
        {"state registration of another company",
         "SELECT COUNT(*) FROM NFCOMPRA N WHERE NOT EXISTS (SELECT 1 FROM INSCRESTAD I WHERE "
         "I.CDEMPRESA = N.CDEMPRESA AND I.CDINSCESTA = N.CDINSCESTA)"},
        {"municipal registration of another company",
         "SELECT COUNT(*) FROM NFCOMPRA N WHERE NOT EXISTS (SELECT 1 FROM INSCRMUNICIP M WHERE "
         "M.CDEMPRESA = N.CDEMPRESA AND M.CDINSCMUNI = N.CDINSCMUNI)"},
        {"branch of another company",
         "SELECT COUNT(*) FROM NFCOMPRA N JOIN FILIAL F ON F.CDFILIAL = N.CDFILIAL "
         "WHERE F.CDEMPRESA <> N.CDEMPRESA"},
        {"issuer without a number",
         "SELECT COUNT(*) FROM NFCOMPRA N JOIN CLIENTE C ON C.CDCLIENTE = N.CDCLIENTE "
         "WHERE C.NRINSJURCLIE IS NULL"},
        {"item of an unknown product",
         "SELECT COUNT(*) FROM NFCOMPRAITEM I WHERE NOT EXISTS (SELECT 1 FROM PRODUTO P "
         "WHERE P.CDPRODUTO = I.CDPRODUTO)"},
    };
    for (const auto &o : orphans)
        QVERIFY2(m_db->count(QString::fromLatin1(o.sql)) == 0, o.what);
    QVERIFY2(m_db->rows(QStringLiteral("PRAGMA foreign_key_check")).isEmpty(),
             "foreign keys broken");
}

void TestDemoData::invoiceValuesAddUp()
{
    const Rows bad = m_db->rows(QStringLiteral(
        "SELECT N.CDFILIAL || N.NRLANCTONF, N.VRNOTAFISC, I.TOTAL, I.BASE, I.N, I.LAST "
        "FROM NFCOMPRA N JOIN (SELECT CDFILIAL, NRLANCTONF, "
        "SUM(VRPRODUTO - VRDESCONTO + VRIPI) AS TOTAL, SUM(VRBASEICMS) AS BASE, "
        "COUNT(*) AS N, MAX(NRITEM) AS LAST FROM NFCOMPRAITEM GROUP BY CDFILIAL, NRLANCTONF) I "
        "ON I.CDFILIAL = N.CDFILIAL AND I.NRLANCTONF = N.NRLANCTONF "
        "WHERE ABS(N.VRNOTAFISC - I.TOTAL) > 0.005 "
        "OR ABS(N.VRNOTAFISC - (N.VRBASEICMS + N.VRISENTO + N.VROUTRAS)) > 0.005 "
        "OR ABS(N.VRBASEICMS - I.BASE) > 0.005 "
        "OR ABS(N.VRICMS - ROUND(N.VRBASEICMS * N.PCALIQICMS / 100.0, 2)) > 0.0051 "
        "OR I.N NOT BETWEEN 1 AND 5 OR I.LAST <> I.N OR N.VRNOTAFISC <= 0"));
    QVERIFY2(bad.isEmpty(), bad.isEmpty() ? "" : qPrintable(bad.first().join(QLatin1Char(' '))));
    QCOMPARE(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA N WHERE NOT EXISTS "
                                        "(SELECT 1 FROM NFCOMPRAITEM I WHERE I.CDFILIAL = "
                                        "N.CDFILIAL AND I.NRLANCTONF = N.NRLANCTONF)")),
             0);
    QVERIFY(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRAITEM WHERE "
                                       "VRDESCONTO > 0")) > 0);
    QVERIFY(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRAITEM WHERE "
                                       "QTITEM <> ROUND(QTITEM)")) > 0);
}

void TestDemoData::invoiceMixCoversTheCases()
{
    QCOMPARE(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA")), 1500);
    const qint64 entries =
        m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA WHERE IDENTRSAIDOP = 'E'"));
    QVERIFY2(entries > 1500 * 8 / 10 && entries < 1500, qPrintable(QString::number(entries)));
    QVERIFY(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA WHERE IDNFCOMPRALEG = 'S'")) >
            0);
    QVERIFY(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA WHERE IDSITUACAO = 'S'")) >
            0);
    QVERIFY(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA WHERE CDMODELONF = '01'")) >
            0);
    QVERIFY(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA WHERE CDEMPRESA = '02'")) >
            0);
    QCOMPARE(m_db->count(QStringLiteral("SELECT COUNT(DISTINCT SUBSTR(DTEMISSAO, 1, 7)) "
                                        "FROM NFCOMPRA")),
             6);
    QCOMPARE(m_db->count(QStringLiteral("SELECT COUNT(*) FROM NFCOMPRA WHERE "
                                        "DATE(DTEMISSAO) IS NULL OR DATE(DTEMISSAO) <> DTEMISSAO")),
             0);
}

void TestDemoData::defaultPeriodFindsPendingInvoices()
{
    const Rows current = m_db->rows(QStringLiteral(
        "SELECT F.CDFILIAL, F.CDEMPRESA, F.DTPROCESSAMENTO FROM PARAMGERAL P JOIN FILIAL F "
        "ON F.CDFILIAL = P.VLPARAMETRO WHERE P.CDPARAMETRO = 'CDFILIALCORRENTE'"));
    QCOMPARE(current.size(), 1);
    QCOMPARE(current[0][0], QStringLiteral("0001"));
    QCOMPARE(current[0][1], QStringLiteral("01"));
    const QDate processing = QDate::fromString(current[0][2], Qt::ISODate);
    QVERIFY(processing.isValid());
    QVERIFY(processing.day() > 1);
    // The processing date lies in the invoices' last month.
    const QDate lastIssue = QDate::fromString(
        m_db->value(QStringLiteral("SELECT MAX(DTEMISSAO) FROM NFCOMPRA")), Qt::ISODate);
    QCOMPARE(lastIssue.year(), processing.year());
    QCOMPARE(lastIssue.month(), processing.month());

    const QString from = QDate(processing.year(), processing.month(), 1).toString(Qt::ISODate);
    const Params period{{QStringLiteral(":FROM"), from}, {QStringLiteral(":TO"), current[0][2]}};
    const QString inPeriod = QStringLiteral(
        "SELECT COUNT(*) FROM NFCOMPRA WHERE CDEMPRESA = '01' AND IDNFCOMPRALEG = '%1' "
        "AND DTEMISSAO BETWEEN :FROM AND :TO");
    const qint64 pending = m_db->value(inPeriod.arg(QLatin1Char('N')), period).toLongLong();
    const qint64 exported = m_db->value(inPeriod.arg(QLatin1Char('S')), period).toLongLong();
    QVERIFY(pending > 0);
    QVERIFY(pending > exported);
}

void TestDemoData::smallestDatabaseStillHasAPendingInvoice_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::addRow("seed 1") << quint64(1);
    QTest::addRow("seed 2") << quint64(2);
    QTest::addRow("seed 3") << quint64(3);
}

void TestDemoData::smallestDatabaseStillHasAPendingInvoice()
{
    QFETCH(quint64, seed);
    const QString path = m_dir.filePath(QStringLiteral("smallest.sqlite"));
    generateDemoDatabase(path, kMinDemoInvoices, seed);
    const Db db(path);
    QVERIFY(db.count(QStringLiteral(
                "SELECT COUNT(*) FROM NFCOMPRA WHERE CDFILIAL = '0001' AND IDNFCOMPRALEG = 'N' "
                "AND IDSITUACAO = 'N' AND DTEMISSAO BETWEEN '2025-05-01' AND "
                "(SELECT DTPROCESSAMENTO FROM FILIAL WHERE CDFILIAL = '0001')")) > 0);
}

void TestDemoData::commandLineRefusesBadInvoiceCounts_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("below minimum") << "9";
    QTest::newRow("above maximum") << "1000001";
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-10";
    QTest::newRow("not a number") << "many";
    QTest::newRow("trailing text") << "100k";
    QTest::newRow("fraction") << "10.5";
    QTest::newRow("empty") << "";
}

void TestDemoData::commandLineRefusesBadInvoiceCounts()
{
    QFETCH(QString, value);
    const QString path = m_dir.filePath(QStringLiteral("cli-refused.sqlite"));
    QProcess p;
    p.start(binPath(QStringLiteral("fis-demodata")),
            {QStringLiteral("--database"), path, QStringLiteral("--invoices"), value});
    QVERIFY2(p.waitForFinished(30000), qPrintable(p.errorString()));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("--invoices")) && err.contains(QLatin1String("1000000")),
             qPrintable(err));
    QVERIFY(!QFile::exists(path));
}

void TestDemoData::commandLineGeneratesAndSummarises()
{
    const QString path = m_dir.filePath(QStringLiteral("cli.sqlite"));
    QProcess p;
    p.start(binPath(QStringLiteral("fis-demodata")),
            {QStringLiteral("--database"), path, QStringLiteral("--invoices"), QStringLiteral("25"),
             QStringLiteral("--seed"), QStringLiteral("9"), QStringLiteral("--summary")});
    QVERIFY2(p.waitForFinished(60000), qPrintable(p.errorString()));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(p.exitCode() == 0, qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
    QVERIFY2(out.contains(QLatin1String("25 notas")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("Filial atual 0001")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("data de processamento 2025-05-20")), qPrintable(out));
    QVERIFY(out.contains(QLatin1String(" s\n")));

    // The executable and the library make the same data.
    const QString viaLibrary = m_dir.filePath(QStringLiteral("lib.sqlite"));
    generateDemoDatabase(viaLibrary, 25, 9);
    const Db a(path), b(viaLibrary);
    QCOMPARE(a.tableDigest(QStringLiteral("NFCOMPRAITEM")),
             b.tableDigest(QStringLiteral("NFCOMPRAITEM")));

    // The summary alone, on an existing file and on a missing one.
    p.start(binPath(QStringLiteral("fis-demodata")),
            {QStringLiteral("--database"), path, QStringLiteral("--summary")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString summary = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(summary.contains(QLatin1String("NFCOMPRA")) &&
                 summary.contains(QLatin1String("--invoices 25 --seed 9")),
             qPrintable(summary));
    p.start(binPath(QStringLiteral("fis-demodata")),
            {QStringLiteral("--database"), m_dir.filePath(QStringLiteral("missing.sqlite")),
             QStringLiteral("--summary")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("missing.sqlite"))));
}

void TestDemoData::commandLineRefusesBadConnections_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("a password in the text") << "postgresql://fis:s3cr3t@127.0.0.1:5432/fis"
                                            << "password_file";
    QTest::newRow("an unknown engine") << "mysql://fis@127.0.0.1/fis"
                                       << "postgresql://";
    QTest::newRow("no database") << "firebird://SYSDBA@127.0.0.1:3050/"
                                 << "banco de dados";
    QTest::newRow("an unknown option") << "postgresql://fis@127.0.0.1/fis?sslmode=require"
                                       << "sslmode";
}

void TestDemoData::commandLineRefusesBadConnections()
{
    QFETCH(QString, connection);
    QFETCH(QString, errorPart);
    QProcess p;
    p.start(binPath(QStringLiteral("fis-demodata")),
            {QStringLiteral("--database"), connection, QStringLiteral("--invoices"),
             QStringLiteral("10")});
    QVERIFY2(p.waitForFinished(30000), qPrintable(p.errorString()));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(errorPart), qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("s3cr3t")), qPrintable(err));
}

void TestDemoData::scriptSplitting_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("statements");
    QTest::newRow("statements and their comments")
        << "-- first\nCREATE TABLE A (X INT);\n\n/* second */ DROP TABLE A;\n-- the end\n"
        << QStringList{"-- first\nCREATE TABLE A (X INT)", "/* second */ DROP TABLE A"};
    QTest::newRow("a terminator in quotes and comments is text")
        << "INSERT INTO A VALUES ('a;b', 'it''s; fine'); -- not; a statement\nSELECT \"x;y\" "
           "FROM A /* ; */;"
        << QStringList{"INSERT INTO A VALUES ('a;b', 'it''s; fine')",
                       "-- not; a statement\nSELECT \"x;y\" FROM A /* ; */"};
    QTest::newRow("SET TERM changes the terminator and is no statement")
        << "SET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN X = 1; SUSPEND; END^\nSET TERM ; ^\n"
           "COMMIT;"
        << QStringList{"CREATE PROCEDURE P AS BEGIN X = 1; SUSPEND; END", "COMMIT"};
    QTest::newRow("a last statement without terminator is dropped")
        << "SELECT 1; SELECT 2" << QStringList{"SELECT 1"};
}

void TestDemoData::scriptSplitting()
{
    QFETCH(QString, script);
    QFETCH(QStringList, statements);
    QCOMPARE(splitSqlScript(script), statements);
}

// Each edition's script cuts into the statements that make its objects, the indexes among them.
void TestDemoData::everyEditionSplits_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("tables");
    QTest::addColumn<QStringList>("routines");
    QTest::newRow("sqlite") << QString::fromUtf8(sqliteSchemaScript()) << 19 << QStringList{};
    QTest::newRow("postgresql") << QString::fromUtf8(postgresqlSchemaScript()) << 19
                                << QStringList{"SEQUENCE SEQ_NRLISTA", "SEQUENCE SEQ_NRSEQARQMAG",
                                               "FUNCTION NVL"};
    QTest::newRow("firebird") << QString::fromUtf8(firebirdSchemaScript()) << 19
                              << QStringList{"SEQUENCE SEQ_NRLISTA", "SEQUENCE SEQ_NRSEQARQMAG",
                                             "PROCEDURE PARAM", "FUNCTION NVLSTR"};
}

void TestDemoData::everyEditionSplits()
{
    QFETCH(QString, script);
    QFETCH(int, tables);
    QFETCH(QStringList, routines);
    int tableCount = 0;
    int indexCount = 0;
    QStringList others;
    for (const QString &statement : splitSqlScript(script)) {
        QString kind;
        const QString name = createdObject(statement, &kind);
        if (kind == u"TABLE")
            ++tableCount;
        else if (!name.isEmpty())
            others << kind + u' ' + name;
        indexCount += isCreateIndex(statement) ? 1 : 0;
    }
    QCOMPARE(tableCount, tables);
    QCOMPARE(indexCount, 10);
    QCOMPARE(others, routines);
}

QTEST_GUILESS_MAIN(TestDemoData)
#include "tst_demodata.moc"
