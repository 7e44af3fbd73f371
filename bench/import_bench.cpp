// Import readers: a 10,000-row browser CSV read from memory (the whole reader, and its decode and CSV read alone)
// beside Python's csv.reader on the same bytes, the peak
// memory of a 16 MiB CSV, listing the directory of a 64 MiB 1PUX of 20,000 members, and a member that lies about
// its size.
#include "app/services/import/browser_csv_sources.h"
#include "app/services/import/csv_reader.h"
#include "app/services/import/import_archive.h"
#include "app/services/import/one_password_source.h"
#include "bench/bench_python.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <new>
#include <string>

namespace {

// Peak resident memory of this process since the last reset, in bytes (Linux).
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
long long residentKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
  }
  return -1;
}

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

void BM_BrowserCsv10kRows(benchmark::State& state) {
  const QByteArray bytes = browserCsv(10000, 0);
  for (auto _ : state) {
    kv::ImportParseResult result = kChrome.parse(bytes, QStringLiteral("Imported login"));
    benchmark::DoNotOptimize(result.candidates.size());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BrowserCsv10kRows)->Unit(benchmark::kMillisecond);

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

void BM_Csv16MiBPeakMemory(benchmark::State& state) {
  const qsizetype base = browserCsv(10000, 0).size();
  QByteArray bytes = browserCsv(10000, static_cast<int>((16 * 1024 * 1024 - base) / 10000));
  bytes.append(QByteArray(16 * 1024 * 1024 - bytes.size(), '\n'));
  long long peak = 0;
  for (auto _ : state) {
    resetPeak();
    const long long before = residentKiB("VmRSS:");
    {
      kv::ImportParseResult result = kChrome.parse(bytes, QStringLiteral("Imported login"));
      benchmark::DoNotOptimize(result.candidates.size());
    }
    peak = std::max(peak, (residentKiB("VmHWM:") - before) * 1024);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["peak_over_file"] = static_cast<double>(peak) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_Csv16MiBPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    resetPeak();
    const long long before = residentKiB("VmRSS:");
    try {
      kv::ImportArchive::forEachEntry(
          archive, [](const QString&) { return true; }, [](const QString&, QByteArrayView) {}, 100, true);
      refused = false;
    } catch (const kv::ImportFormatException&) {
    }
    peak = std::max(peak, (residentKiB("VmHWM:") - before) * 1024);
  }
  if (!refused) state.SkipWithError("the member was accepted");
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_LyingMemberRefused)->Unit(benchmark::kMillisecond);

}  // namespace
