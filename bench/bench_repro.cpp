// Decode time and peak memory of each hostile sample file the decoders were hardened against (the copies in the
// fuzz corpora, found by name in any fuzz/corpus/<target>/). Each decode runs in a forked child that loads the
// file with CRaster::LoadFromPath and exits, so that what one file allocates cannot show in another's figure.
// The child runs under an address limit of 4 GB and a 120 s alarm: a file that needs more fails there (result
// 0, with the decoder's text or "killed: ..." as the label). A file not yet in the corpora is skipped.
// Counters: peak_rss_mb, the child's maximum resident set (it starts with the pages it shares with this
// process, base_rss_mb at most); result, 1 when LoadFromPath returned true; ns_per_step, the decode's time over
// the work its decode budgets charged (a step is meant as about a nanosecond: a figure far above one is work
// the budget lets through below its cost). The label is the last-error text.
//
// Honest controls beside them: a photo-like picture written by the project's own encoders in each format, then
// decoded the same way, so that each codec's ns_per_step on ordinary data stands beside its hostile files.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "raster/DecodeBudget.h"
#include "raster/ImageFormat.h"
#include "raster/Raster.h"

namespace {

namespace fs = std::filesystem;

struct Repro {
    const char* name;
    ImageFormatId format;  // as the sample's notes load it; kFormatNone is the automatic pass
};

const Repro kRepros[] = {
    {"jpeg_progressive_20000_scans.jpg", kFormatJpeg},
    {"jpeg_progressive_65500_claim.jpg", kFormatJpeg},
    {"jpeg_baseline_65500_claim_cut.jpg", kFormatJpeg},
    {"jpeg_exif_100000_dpi.jpg", kFormatJpeg},
    {"jpeg_exif_infinite_dpi.jpg", kFormatJpeg},
    {"tiff_rgb_30000_claim.tif", kFormatTiff},
    {"tiff_tile_65536.tif", kFormatTiff},
    {"j2k_65535_tiles_64_components.j2k", kFormatJpc},
    {"jp2_65535_tiles_64_components.jp2", kFormatJp2},
    {"wmf_pattern_brush_30000.wmf", kFormatWmf},
    {"wmf_stretched_bitmap_60000.wmf", kFormatWmf},
    {"wmf_thick_pen_1000_points.wmf", kFormatWmf},
    {"wmf_20000_full_picture_records.wmf", kFormatWmf},
    {"wmf_border_fills_twelve_boxes.wmf", kFormatWmf},
    {"wmf_surface_fill_three_colours.wmf", kFormatWmf},
    {"raw_dng_20000_no_data.dng", kFormatRaw},
    {"text_614400_bytes.txt", kFormatNone},
    {"bmp_cut_to_614400_bytes.bmp", kFormatBmp},
    {"wmf_polypolygon_14000_triangles.wmf", kFormatWmf},
    {"wmf_savedc_100000_nested.wmf", kFormatWmf},
    {"jp2_16x16_pclr_3columns_small.jp2", kFormatJp2},
    {"jp2_4096_pclr_30columns.jp2", kFormatJp2},
    {"j2k_11584_cblk4x4_nl5.j2k", kFormatJpc},
    {"j2k_4096_layers65535_nl10_prec2.j2k", kFormatJpc},
    {"jpeg_prog_ycc42_20544x20576_pad1MB.jpg", kFormatJpeg},
    {"jpeg_base_ycc42_20544x20576_eoi_then_pad1MB.jpg", kFormatJpeg},
    {"jpeg_arith_40000_known.jpg", kFormatJpeg},
    {"tiff_1bit_w1_tall_deflate_orient4.tif", kFormatTiff},
    {"tiff_deflate_grey8_shared_strips_32KB.tif", kFormatTiff},
    {"tiff_jpeg_rgb_shared_empty_strip_32KB.tif", kFormatTiff},
    {"raw_dng_shared_tile_nodata_8192x8192.dng", kFormatRaw},
    {"jpeg_rst_markers_only_18400.jpg", kFormatJpeg},
    {"jpeg_fill_bytes_18400.jpg", kFormatJpeg},
    {"tiff_jpeg_rst_markers_only_64.tif", kFormatTiff},
    {"tiff_ojpeg_30000_empty_scan.tif", kFormatTiff},
    {"tiff_packbits_strips_shifted_250000.tif", kFormatTiff},
    {"wmf_zigzag_polygon_32760_points_x8.wmf", kFormatWmf},
    {"j2k_empty_tilepart_hides_cod.j2k", kFormatJpc},
    {"wmf_libreoffice_export_crashes.wmf", kFormatWmf},
    {"wmf_libreoffice_export_refused.wmf", kFormatWmf},
    {"bmp_rle8_end_of_bitmap_60000.bmp", kFormatBmp},
    {"bmp_rle4_end_of_bitmap_60000.bmp", kFormatBmp},
    {"bmp_rle8_deltas_over_rows_60000_topdown.bmp", kFormatBmp},
    {"tga_32bit_runs_end_early_65535x16000.tga", kFormatTga},
    {"pcx_four_planes_runs_end_early_30000.pcx", kFormatPcx},
    {"tiff_zstd_strip_of_random_bytes_60000.tif", kFormatTiff},
    {"tiff_zstd_strip_of_random_bytes_60000_orientation3.tif", kFormatTiff},
    {"j2k_one_empty_packet_then_600KB_20000.j2k", kFormatJpc},
    {"jpeg_progressive_dc_scan_of_one_byte_27000.jpg", kFormatJpeg},
    {"gif_images_nested_in_data_subblocks_16000.gif", kFormatGif},
    {"j2k_88_passes_per_codeblock_8192.j2k", kFormatJpc},
    {"tiff_jpeg_tables_of_fill_bytes_70000_strips.tif", kFormatTiff},
    {"tiff_jpeg_scans_after_broken_progression.tif", kFormatTiff},
    {"wmf_libreoffice_export_big_bitmaps.wmf", kFormatWmf},
    {"tiff_g4_one_byte_strips_1x1048576000.tif", kFormatTiff},
    {"tiff_g4_one_byte_strips_1x393216000_orientation2.tif", kFormatTiff},
    {"raw_ljpeg_linear_11300_zeros_then_marker.dng", kFormatRaw},
    {"raw_ljpeg_linear_11300_marker_pad.dng", kFormatRaw},
    {"j2k_one_pass_segment_800KB_28000.j2k", kFormatJpc},
    {"j2k_one_sample_tiles_16384_8_parts_each.j2k", kFormatJpc},
    {"j2k_fuzz_found_76KB_8192.j2k", kFormatJpc},
    {"tiff_g4_one_byte_tiles_2048x52_16x16384.tif", kFormatTiff},
    {"j2k_88pass_1block_990KB_28000.j2k", kFormatJpc},
    {"j2k_empty_packets_65535_layers_24000.j2k", kFormatJpc},
    {"j2k_many_tile_components_300_8MB.j2k", kFormatJpc},
    {"j2k_40_blocks_of_24KB_30720.j2k", kFormatJpc},
    {"j2k_200_blocks_of_4900B_28160.j2k", kFormatJpc},
    {"raw_cfapattern36_past_end_2026B.tif", kFormatNone},
    {"arw2_10000x10000_rows20.arw", kFormatRaw},
    {"coolscan_11300_1row_pad950KB.nef", kFormatRaw},
    {"lossydng_11300_app990KB_noscan.dng", kFormatRaw},
};

// The honest controls: each format the project writes, with the name its file gets.
const Repro kControls[] = {
    {"control.bmp", kFormatBmp}, {"control.gif", kFormatGif},  {"control.jpg", kFormatJpeg},
    {"control.png", kFormatPng}, {"control.tif", kFormatTiff}, {"control.tga", kFormatTga},
    {"control.pcx", kFormatPcx}, {"control.jp2", kFormatJp2},  {"control.j2k", kFormatJpc},
    {"control.pnm", kFormatPnm}, {"control.ras", kFormatRas},
};

// The corpus copy of `name`, empty when no target has it yet.
std::string CorpusCopy(const char* name)
{
    std::error_code ec;
    for (const fs::directory_entry& target : fs::directory_iterator(PELISK_SOURCE_DIR "/fuzz/corpus", ec)) {
        const fs::path candidate = target.path() / name;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return {};
}

// The folder of the honest controls, written once: a 3000 x 2000 picture of smooth gradients with a little
// noise, as a photo's content compresses.
struct TemporaryFolder {
    fs::path path;
    ~TemporaryFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const std::string& ControlFolder()
{
    static TemporaryFolder made{fs::temp_directory_path() / ("pelisk_bench_controls_" + std::to_string(getpid()))};
    static const std::string folder = [] {
        const fs::path& dir = made.path;
        fs::create_directories(dir);
        const std::uint32_t width = 3000, height = 2000;
        CRaster picture, grey;
        if (!picture.Create(width, height, 24, kFormatNone) || !grey.Create(width, height, 8, kFormatNone))
            return dir.string();
        grey.SetGreyPalette();
        std::uint32_t noise = 12345;
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = picture.GetRowPointer(y);
            std::uint8_t* greyRow = grey.GetRowPointer(y);
            for (std::uint32_t x = 0; x < width; ++x) {
                noise = noise * 1103515245u + 12345u;
                const int n = int(noise >> 28) - 8;
                row[3 * x] = std::uint8_t(std::clamp(int(x * 255 / width) + n, 0, 255));
                row[3 * x + 1] = std::uint8_t(std::clamp(int(y * 255 / height) + n, 0, 255));
                row[3 * x + 2] = std::uint8_t(std::clamp(int((x + y) * 255 / (width + height)) + n, 0, 255));
                greyRow[x] = row[3 * x + 1];
            }
        }
        for (const Repro& control : kControls) {
            const bool paletted = control.format == kFormatGif || control.format == kFormatPcx;
            (paletted ? grey : picture).SaveToPath((dir / control.name).c_str(), control.format);
        }
        return dir.string();
    }();
    return folder;
}

long OwnRssKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Outcome {
    bool finished = false;
    bool loaded = false;
    long maxRssKb = 0;
    double nsPerStep = 0;
    std::string text;
};

Outcome DecodeInChild(const std::string& path, ImageFormatId format)
{
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) return outcome;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const rlimit address{rlim_t(4) << 30, rlim_t(4) << 30};
        setrlimit(RLIMIT_AS, &address);
        alarm(120);
        CRaster image;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = image.LoadFromPath(path.c_str(), format);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        const double steps = double(CDecodeBudget::StepsChargedOnThread());
        char report[512];
        const int n = std::snprintf(report, sizeof report, "%d %.3f %s", ok ? 1 : 0, steps > 0 ? ns / steps : 0.0,
                                    image.GetLastErrorText());
        if (n <= 0 || write(fds[1], report, std::min<std::size_t>(std::size_t(n), sizeof report - 1)) < 0) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return outcome;
    }
    char report[512] = {};
    std::size_t got = 0;
    for (ssize_t n; got < sizeof report - 1 && (n = read(fds[0], report + got, sizeof report - 1 - got)) > 0;)
        got += std::size_t(n);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return outcome;
    outcome.maxRssKb = usage.ru_maxrss;
    outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got > 0;
    if (outcome.finished) {
        outcome.loaded = report[0] == '1';
        char* rest = nullptr;
        outcome.nsPerStep = std::strtod(report + 1, &rest);
        outcome.text = rest && *rest == ' ' ? rest + 1 : "";
    } else {
        outcome.text = WIFSIGNALED(status) ? std::string("killed: ") + strsignal(WTERMSIG(status)) : "no report";
    }
    return outcome;
}

void BM_DecodeRepro(benchmark::State& state, const Repro& repro, bool control)
{
    const std::string path = control ? (fs::path(ControlFolder()) / repro.name).string() : CorpusCopy(repro.name);
    if (path.empty()) return state.SkipWithError("not in the fuzz corpora yet");
    if (control && !fs::is_regular_file(path)) return state.SkipWithError("the project did not write it");
    Outcome last;
    long peakKb = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        last = DecodeInChild(path, repro.format);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peakKb = std::max(peakKb, last.maxRssKb);
    }
    state.counters["peak_rss_mb"] = double(peakKb) / 1024.0;
    state.counters["base_rss_mb"] = double(OwnRssKb()) / 1024.0;
    state.counters["result"] = last.loaded ? 1 : 0;
    state.counters["ns_per_step"] = last.nsPerStep;
    state.SetLabel(last.text);
}

const bool kRegistered = [] {
    for (const bool control : {false, true})
        for (const Repro& repro : control ? std::span<const Repro>(kControls) : std::span<const Repro>(kRepros))
            benchmark::RegisterBenchmark(
                (std::string(control ? "BM_DecodeControl/" : "BM_DecodeRepro/") + repro.name).c_str(),
                [&repro, control](benchmark::State& state) { BM_DecodeRepro(state, repro, control); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2);
    return true;
}();

}  // namespace
