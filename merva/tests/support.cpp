#include "support.h"

#include <fcntl.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace merva_test {

const char* const kMerva = MERVA_BIN;
const char* const kRelumin = RELUMIN_BIN;
const char* const kSegdrape = SEGDRAPE_BIN;
const char* const kExamples = EXAMPLES_DIR;

namespace fs = std::filesystem;

Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::string& dir) {
  const std::string out_path = dir + "/.run.out", err_path = dir + "/.run.err";
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return result;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "merva-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void copy_file(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

namespace {

struct GdalInit {
  GdalInit() { GDALAllRegister(); }
};

void ensure_gdal() { static GdalInit init; }

}  // namespace

void write_geotiff(const std::string& path, const Raster& r) {
  ensure_gdal();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  const GDALDataType type = r.integers ? GDT_Int16 : GDT_Float32;
  GDALDatasetUniquePtr ds(driver->Create(path.c_str(), r.width, r.height, 1, type, nullptr));
  if (!ds) throw std::runtime_error("cannot create " + path);
  auto t = r.transform;
  ds->SetGeoTransform(t.data());
  if (r.epsg != 0) {
    OGRSpatialReference crs;
    crs.importFromEPSG(r.epsg);
    ds->SetSpatialRef(&crs);
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (r.nodata) band->SetNoDataValue(*r.nodata);
  std::vector<double> values = r.values;
  if (band->RasterIO(GF_Write, 0, 0, r.width, r.height, values.data(), r.width, r.height,
                     GDT_Float64, 0, 0) != CE_None) {
    throw std::runtime_error("cannot write " + path);
  }
  if (r.mask.empty()) return;
  std::vector<uint8_t> mask = r.mask;
  if (ds->CreateMaskBand(GMF_PER_DATASET) != CE_None ||
      band->GetMaskBand()->RasterIO(GF_Write, 0, 0, r.width, r.height, mask.data(), r.width,
                                    r.height, GDT_Byte, 0, 0) != CE_None) {
    throw std::runtime_error("cannot write the mask of " + path);
  }
}

Raster read_raster(const std::string& path) {
  ensure_gdal();
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
  if (!ds) throw std::runtime_error("cannot open " + path);
  Raster r;
  r.width = ds->GetRasterXSize();
  r.height = ds->GetRasterYSize();
  ds->GetGeoTransform(r.transform.data());
  if (const OGRSpatialReference* crs = ds->GetSpatialRef()) {
    const char* code = crs->GetAuthorityCode(nullptr);
    if (code != nullptr) r.epsg = std::atoi(code);
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  int has = 0;
  const double nodata = band->GetNoDataValue(&has);
  if (has) r.nodata = nodata;
  r.values.resize(size_t(r.width) * r.height);
  if (band->RasterIO(GF_Read, 0, 0, r.width, r.height, r.values.data(), r.width, r.height,
                     GDT_Float64, 0, 0) != CE_None) {
    throw std::runtime_error("cannot read " + path);
  }
  return r;
}

Raster sample_dem() {
  std::istringstream in(read_file(std::string(kExamples) + "/DEM.asc"));
  Raster r;
  double d1, d2;
  in >> r.height >> r.width >> d1 >> d2;
  r.values.resize(size_t(r.width) * r.height);
  for (double& v : r.values) in >> v;
  if (!in) throw std::runtime_error("cannot read the sample DEM");
  constexpr double kCell = 1.0 / 1200;  // 3 arc-seconds
  r.transform = {-84.41375 + 100 * kCell, kCell, 0, 36.73291666666667 - 16 * kCell, 0, -kCell};
  r.epsg = 4326;
  r.integers = true;
  return r;
}

std::vector<int64_t> shade_levels(const std::string& path) {
  std::istringstream in(read_file(path));
  std::vector<int64_t> values;
  int64_t v;
  for (int k = 0; k < 4; ++k) in >> v;
  while (in >> v) values.push_back(v);
  return values;
}

}  // namespace merva_test
