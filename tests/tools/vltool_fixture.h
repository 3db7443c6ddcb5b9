// A scratch folder and a way to run the built vltool in it, shared by the
// tool's tests. Each test gets a fresh folder, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "io/vlpng.h"

struct TRun {
    int code = -1;
    std::string out;
    std::string err;
};

class TVLToolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VL_BIN_DIR");
        tool_ = std::string(bin != nullptr ? bin : "") + "/vltool";
        if (bin == nullptr || !std::filesystem::exists(tool_))
            GTEST_SKIP() << "vltool is not built (VL_BIN_DIR)";
        char tmpl[] = "/tmp/vltool-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string P(const std::string& name) const { return dir_ + "/" + name; }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(P(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<uint8_t> Read(const std::string& name) {
        std::ifstream in(P(name), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    void WritePng(const std::string& name, TVLBitmap& b) {
        std::vector<uint8_t> png;
        ASSERT_TRUE(VLWritePNG(b, png));
        Write(name, png);
    }

    bool ReadPng(const std::string& name, TVLBitmap& b) {
        const std::vector<uint8_t> bytes = Read(name);
        return VLReadPNG(bytes.data(), bytes.size(), b);
    }

    // Runs vltool with the arguments in the scratch folder; keeps the exit
    // code, stdout and stderr.
    TRun Run(const std::string& args) {
        const std::string cmd = "cd '" + dir_ + "' && '" + tool_ + "' " + args + " >'" + P("stdout.txt") +
                                "' 2>'" + P("stderr.txt") + "'";
        const int status = std::system(cmd.c_str());
        TRun r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::vector<uint8_t> out = Read("stdout.txt"), err = Read("stderr.txt");
        r.out.assign(out.begin(), out.end());
        r.err.assign(err.begin(), err.end());
        return r;
    }

    // Runs vltool with `args` (no shell) in the scratch folder and reports
    // the child's peak resident memory in KiB beside its exit code and
    // output.
    TRun RunMeasured(const std::vector<std::string>& args, long& peakKiB) {
        peakKiB = -1;
        TRun r;
        const std::string out = P("stdout.txt"), err = P("stderr.txt");
        // The child must not write out what this process has buffered.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(tool_.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(tool_.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage ru{};
        if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        peakKiB = ru.ru_maxrss;
        const std::vector<uint8_t> o = Read("stdout.txt"), e = Read("stderr.txt");
        r.out.assign(o.begin(), o.end());
        r.err.assign(e.begin(), e.end());
        return r;
    }

    std::string tool_, dir_;
};
