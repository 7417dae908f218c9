#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <vector>

// What a streamed reply's updates cost, by tenth of the reply: each update's CPU time in the
// application (rendering, diff and the script handed to the page) and the bytes of its script,
// filed under the tenth of the reply that the update showed the end of.
struct StreamFigures {
    struct Update {
        qsizetype shown = 0;
        double cpuMs = 0;
        double bytes = 0;
    };
    std::vector<Update> updates;

    static double percentile(std::vector<double> values, double p)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values.at(std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5)));
    }

    std::vector<double> tenth(int index, bool cpu, qsizetype total) const
    {
        std::vector<double> values;
        for (const Update &update : updates) {
            if (std::min<qsizetype>(9, update.shown * 10 / std::max<qsizetype>(1, total)) == index)
                values.push_back(cpu ? update.cpuMs : update.bytes);
        }
        return values;
    }

    static const char *verdict(bool met) { return met ? "MET" : "NOT MET"; }

    // Prints the table by tenth and the two goals: CPU time per update under `cpuGoalMs` over
    // the last tenth (median), and bytes per update that do not grow with the reply (the last
    // tenth's median at most `growthGoal` times the first's). Each goal is judged on the
    // figures as measured, before they are rounded for printing.
    void print(const char *what, qsizetype total, double cpuGoalMs = 10.0, double growthGoal = 1.25) const
    {
        std::printf("  %s, by tenth of the reply: CPU ms per update (median / p95), bytes per update (median)\n", what);
        for (int i = 0; i < 10; ++i) {
            const std::vector<double> cpu = tenth(i, true, total);
            const std::vector<double> bytes = tenth(i, false, total);
            std::printf("    %3d-%3d%%: %4zu updates, CPU %6.2f / %6.2f ms, %7.0f bytes\n", i * 10, i * 10 + 10,
                        cpu.size(), percentile(cpu, 0.5), percentile(cpu, 0.95), percentile(bytes, 0.5));
        }
        const double lastCpu = percentile(tenth(9, true, total), 0.5);
        const double firstBytes = percentile(tenth(0, false, total), 0.5);
        const double lastBytes = percentile(tenth(9, false, total), 0.5);
        const double growth = firstBytes > 0 ? lastBytes / firstBytes : 0.0;
        std::printf("  CPU time per update over the last tenth: median %.2f ms (goal: under %.0f ms: %s)\n", lastCpu,
                    cpuGoalMs, verdict(lastCpu < cpuGoalMs));
        std::printf("  bytes per update, last tenth / first tenth: %.0f / %.0f = %.2f (goal: at most %.2f: %s)\n",
                    lastBytes, firstBytes, growth, growthGoal, verdict(firstBytes > 0 && growth <= growthGoal));
    }
};
