// Import readers: a 10,000-row browser CSV read from memory (the Chrome and the generic reader, and the decode and
// CSV read alone) beside Python's csv.reader on the same bytes, the peak memory of a 16 MiB CSV in every CSV reader,
// detection of blank and ordinary files, listing the directory of a 64 MiB 1PUX of 20,000 members, and a member
// that lies about its size.
#include "app/services/import/bitwarden_source.h"
#include "app/services/import/browser_csv_sources.h"
#include "app/services/import/csv_reader.h"
#include "app/services/import/dashlane_source.h"
#include "app/services/import/generic_csv_source.h"
#include "app/services/import/import_archive.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/one_password_source.h"
#include "app/services/import/proton_pass_source.h"
#include "bench/bench_memory.h"
#include "bench/bench_python.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <new>
#include <string>

namespace {

QByteArray browserCsv(int rows, int notesLength) {
  QByteArray out = "name,url,username,password,note\n";
  const QByteArray notes(notesLength, 'n');
  for (int i = 0; i < rows; ++i) {
    const QByteArray n = QByteArray::number(i);
    out += "Site " + n + ",https://www.site" + n + ".example/login,user" + n + "@example.com,\"pa,ss\"\"" + n +
           "\"," + notes + "\n";
  }
  return out;
}

void put16(QByteArray& out, quint32 v) {
  out.append(char(v & 0xFF));
  out.append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& out, quint32 v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Member {
  QByteArray name;
  QByteArray stored;
  quint32 crc;
  quint32 size;
  quint16 method;
};

QByteArray zip(const QList<Member>& members) {
  QByteArray out, dir;
  for (const Member& m : members) {
    const quint32 offset = static_cast<quint32>(out.size());
    for (QByteArray* h : {&out, &dir}) {
      const bool central = h == &dir;
      put32(*h, central ? 0x02014B50 : 0x04034B50);
      if (central) put16(*h, 20);
      put16(*h, 20);
      put16(*h, 0);
      put16(*h, m.method);
      put32(*h, 0);
      put32(*h, m.crc);
      put32(*h, static_cast<quint32>(m.stored.size()));
      put32(*h, m.size);
      put16(*h, static_cast<quint32>(m.name.size()));
      put16(*h, 0);
      if (central) {
        put16(*h, 0);
        put16(*h, 0);
        put16(*h, 0);
        put32(*h, 0);
        put32(*h, offset);
      }
      h->append(m.name);
      if (!central) h->append(m.stored);
    }
  }
  const quint32 cd = static_cast<quint32>(out.size());
  out.append(dir);
  put32(out, 0x06054B50);
  put32(out, 0);
  put16(out, static_cast<quint32>(members.size()));
  put16(out, static_cast<quint32>(members.size()));
  put32(out, static_cast<quint32>(dir.size()));
  put32(out, cd);
  put16(out, 0);
  return out;
}

QByteArray rawDeflate(const QByteArray& data) {
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  QByteArray out(static_cast<qsizetype>(deflateBound(&s, data.size())), Qt::Uninitialized);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(static_cast<qsizetype>(s.total_out));
  deflateEnd(&s);
  return out;
}

const kv::GoogleChromeCsvSource kChrome;
const kv::GenericCsvSource kGeneric(std::nullopt);

void readBrowserCsv(benchmark::State& state, const kv::ImportSource& reader) {
  const QByteArray bytes = browserCsv(10000, 0);
  for (auto _ : state) {
    kv::ImportParseResult result = reader.parse(bytes, QStringLiteral("Imported login"));
    benchmark::DoNotOptimize(result.candidates.size());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_BrowserCsv10kRows(benchmark::State& state) { readBrowserCsv(state, kChrome); }
BENCHMARK(BM_BrowserCsv10kRows)->Unit(benchmark::kMillisecond);

// The generic reader on the same file, its columns guessed from the header.
void BM_GenericCsv10kRows(benchmark::State& state) { readBrowserCsv(state, kGeneric); }
BENCHMARK(BM_GenericCsv10kRows)->Unit(benchmark::kMillisecond);

// The decode and CSV read alone, the work Python's csv.reader does below: bytes in, rows of texts out.
void BM_DecodeAndReadCsv10kRows(benchmark::State& state) {
  const QByteArray bytes = browserCsv(10000, 0);
  for (auto _ : state) {
    const kv::CsvText text = kv::CsvText::decode(bytes);
    const QList<kv::CsvRecord> records = kv::CsvReader::parse(text, kv::CsvReader::guessDelimiter(text));
    benchmark::DoNotOptimize(records.size());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodeAndReadCsv10kRows)->Unit(benchmark::kMillisecond);

// Python's csv.reader over the same bytes, already in memory: the interpreter starts and reads the file outside
// the timed loop, then reports the median time of one decode and read; each iteration reports that time.
void BM_PythonCsvReaderSameBytes(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("chrome.csv"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(browserCsv(10000, 0)) < 0) {
    state.SkipWithError("cannot write the sample");
    return;
  }
  file.close();
  kv::bench::reportPythonMedian(state, QStringLiteral("data = open(sys.argv[1], 'rb').read()\n"),
                                QStringLiteral("    rows = list(csv.reader(io.StringIO(data.decode('utf-8'))))\n"), 30, path);
}
BENCHMARK(BM_PythonCsvReaderSameBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One CSV reader and the shape of its export: the header and a row that carries a long free-text cell.
struct CsvShape {
  const char* name;
  const kv::ImportSource* reader;
  QByteArray header;
  std::function<QByteArray(const QByteArray& n, const QByteArray& text)> row;
};

const kv::ApplePasswordsSource kApple;
const kv::FirefoxCsvSource kFirefox;
const kv::LastPassCsvSource kLastPass;
const kv::BitwardenSource kBitwarden;
const kv::DashlaneSource kDashlane;
const kv::OnePasswordSource kOnePassword;
const kv::ProtonPassSource kProton;

const QList<CsvShape>& csvShapes() {
  static const QList<CsvShape> kShapes = {
      {"chrome", &kChrome, "name,url,username,password,note",
       [](const QByteArray& n, const QByteArray& t) {
         return "Site " + n + ",https://www.site" + n + ".example/login,user" + n + "@example.com,\"pa,ss\"\"" + n +
                "\"," + t;
       }},
      {"generic", &kGeneric, "Title;Website;Login;Pass;Comment",
       [](const QByteArray& n, const QByteArray& t) {
         return "Site " + n + ";https://www.site" + n + ".example/;user" + n + ";pw-" + n + ";" + t;
       }},
      {"apple", &kApple, "Title,URL,Username,Password,Notes,OTPAuth",
       [](const QByteArray& n, const QByteArray& t) {
         return "Site " + n + ",https://www.site" + n + ".example/,user" + n + ",pw-" + n + "," + t + ",";
       }},
      {"firefox", &kFirefox, "url,username,password,httpRealm,formActionOrigin,guid,timeCreated",
       [](const QByteArray& n, const QByteArray& t) {
         return "https://www.site" + n + ".example,user" + n + ",pw-" + t + ",,https://www.site" + n +
                ".example,{g" + n + "},1700000000000";
       }},
      {"lastpass", &kLastPass, "url,username,password,totp,extra,name,grouping,fav",
       [](const QByteArray& n, const QByteArray& t) {
         return "https://www.site" + n + ".example,user" + n + ",pw-" + n + ",," + t + ",Site " + n + ",Work,0";
       }},
      {"bitwarden", &kBitwarden,
       "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp",
       [](const QByteArray& n, const QByteArray& t) {
         // The long text is a custom field, which the reader copies out of its cell.
         return "Work,,login,Site " + n + ",,Recovery codes: " + t + ",0,https://www.site" + n + ".example,user" + n +
                ",pw-" + n + ",";
       }},
      {"dashlane", &kDashlane, "username,username2,username3,title,password,note,url,category,otpSecret",
       [](const QByteArray& n, const QByteArray& t) {
         return "user" + n + ",,,Site " + n + ",pw-" + n + "," + t + ",https://www.site" + n + ".example,,";
       }},
      {"1password", &kOnePassword, "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes",
       [](const QByteArray& n, const QByteArray& t) {
         return "Site " + n + ",https://www.site" + n + ".example,user" + n + ",pw-" + n + ",,false,false,Work," + t;
       }},
      {"protonpass", &kProton, "type,name,url,email,username,password,note,totp,createTime,modifyTime,vault",
       [](const QByteArray& n, const QByteArray& t) {
         return "login,Site " + n + ",https://www.site" + n + ".example,,user" + n + ",pw-" + n + "," + t +
                ",,1700000000,1700000000,Personal";
       }},
  };
  return kShapes;
}

// 10,000 rows of the shape, their free text as long as brings the file to just under 16 MiB, then line ends.
QByteArray csv16MiB(const CsvShape& shape) {
  constexpr qsizetype kSize = 16 * 1024 * 1024;
  const auto build = [&](int textLength) {
    QByteArray out = shape.header + "\n";
    const QByteArray text(textLength, 'n');
    for (int i = 0; i < 10000; ++i) out += shape.row(QByteArray::number(i), text) + "\n";
    return out;
  };
  const qsizetype base = build(0).size();
  QByteArray bytes = build(static_cast<int>((kSize - base) / 10000));
  bytes.append(QByteArray(kSize - bytes.size(), '\n'));
  return bytes;
}

// The peak of reading the whole file, over the memory in use before, as a multiple of the file's size.
void measurePeak(benchmark::State& state, const kv::ImportSource& reader, const QByteArray& bytes) {
  long long peak = 0;
  qsizetype read = 0;
  for (auto _ : state) {
    kv::bench::resetPeak();
    const long long before = kv::bench::residentKiB("VmRSS:");
    {
      kv::ImportParseResult result = reader.parse(bytes, QStringLiteral("Imported login"));
      // Read into a plain count: DoNotOptimize on it has been seen to lose the value here.
      read = result.candidates.size();
    }
    peak = std::max(peak, (kv::bench::residentKiB("VmHWM:") - before) * 1024);
  }
  if (read != 10000) state.SkipWithError(("the reader read " + std::to_string(read) + " of 10000 rows").c_str());
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["peak_over_file"] = static_cast<double>(peak) / static_cast<double>(bytes.size());
}

void BM_Csv16MiBPeakMemory(benchmark::State& state) {
  const CsvShape& shape = csvShapes().at(state.range(0));
  state.SetLabel(shape.name);
  measurePeak(state, *shape.reader, csv16MiB(shape));
}
BENCHMARK(BM_Csv16MiBPeakMemory)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(3);

// The JSON exports of 10,000 items with a long note each, just under 16 MiB: Bitwarden's and Proton Pass's.
QByteArray json16MiB(bool proton) {
  const auto build = [&](int textLength) {
    const QByteArray text(textLength, 'n');
    QByteArray out = proton ? R"({"version":"1.0","userId":"u","encrypted":false,"vaults":{"v":{"name":"P","items":[)"
                            : R"({"encrypted":false,"folders":[],"items":[)";
    for (int i = 0; i < 10000; ++i) {
      const QByteArray n = QByteArray::number(i);
      if (i) out += ",";
      out += proton ? R"({"data":{"type":"login","metadata":{"name":"Site )" + n + R"(","note":")" + text +
                          R"("},"content":{"itemUsername":"user)" + n + R"(","password":"pw-)" + n +
                          R"(","urls":["https://www.site)" + n + R"(.example"]}}})"
                    : R"({"type":1,"name":"Site )" + n + R"(","notes":")" + text + R"(","login":{"username":"user)" + n +
                          R"(","password":"pw-)" + n + R"(","uris":[{"uri":"https://www.site)" + n + R"(.example"}]}})";
    }
    return out + (proton ? "]}}}" : "]}");
  };
  const qsizetype base = build(0).size();
  return build(static_cast<int>((16 * 1024 * 1024 - base) / 10000));
}

void BM_Json16MiBPeakMemory(benchmark::State& state) {
  const bool proton = state.range(0) != 0;
  state.SetLabel(proton ? "protonpass" : "bitwarden");
  measurePeak(state, proton ? static_cast<const kv::ImportSource&>(kProton) : kBitwarden, json16MiB(proton));
}
BENCHMARK(BM_Json16MiBPeakMemory)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Detection of a file the user picked: an ordinary CSV, blank lines, or white space before a CSV, of the given size.
QByteArray detectionSample(int kind, qsizetype size) {
  if (kind == 0) {
    QByteArray bytes = csv16MiB(csvShapes().front());
    bytes.truncate(size);
    return bytes;
  }
  const QByteArray tail = kind == 2 ? QByteArray("name,url,username,password,note\nA,https://a.example,ann,pw,\n")
                                    : QByteArray();
  QByteArray bytes(size - tail.size(), kind == 1 ? '\n' : ' ');
  return bytes + tail;
}

void BM_Detect(benchmark::State& state) {
  static const char* const kKinds[] = {"ordinary csv", "blank lines", "spaces before a csv"};
  const int kind = static_cast<int>(state.range(0));
  const QByteArray bytes = detectionSample(kind, state.range(1));
  state.SetLabel(kKinds[kind]);
  for (auto _ : state) {
    const kv::ImportDetection detection = kv::ImportDetector::detect(bytes, QStringLiteral("export.csv"));
    benchmark::DoNotOptimize(detection.source);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Detect)
    ->ArgsProduct({{0, 1, 2}, {2 * 1024 * 1024, 16 * 1024 * 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_List1puxDirectory(benchmark::State& state) {
  QList<Member> members;
  const QByteArray payload(3250, 'x');
  const quint32 crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(payload.constData()), payload.size()));
  for (int i = 0; i < 20000; ++i)
    members.append({"files/attachment-" + QByteArray::number(i), payload, crc, static_cast<quint32>(payload.size()), 0});
  const QByteArray archive = zip(members);
  for (auto _ : state) {
    const QStringList names = kv::ImportArchive::fileNames(archive, kv::ImportArchive::kExportMaxEntries);
    benchmark::DoNotOptimize(names.size());
  }
  state.counters["archive_MiB"] = static_cast<double>(archive.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_List1puxDirectory)->Unit(benchmark::kMillisecond);

// A member that declares 10 bytes and inflates to 16 MiB: the reader must stop without spending the output.
void BM_LyingMemberRefused(benchmark::State& state) {
  const QByteArray big(16 * 1024 * 1024, 'a');
  const QByteArray archive =
      zip({{"export.data", rawDeflate(big),
            static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(big.constData()), 10)), 10, 8}});
  long long peak = 0;
  bool refused = true;
  for (auto _ : state) {
    kv::bench::resetPeak();
    const long long before = kv::bench::residentKiB("VmRSS:");
    try {
      kv::ImportArchive::forEachEntry(
          archive, [](const QString&) { return true; }, [](const QString&, QByteArrayView) {}, 100, true);
      refused = false;
    } catch (const kv::ImportFormatException&) {
    }
    peak = std::max(peak, (kv::bench::residentKiB("VmHWM:") - before) * 1024);
  }
  if (!refused) state.SkipWithError("the member was accepted");
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_LyingMemberRefused)->Unit(benchmark::kMillisecond);

}  // namespace
