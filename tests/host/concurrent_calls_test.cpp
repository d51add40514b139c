// Calls from many threads at once, as a host with a thread pool makes them: neither
// findDistances nor the pose library keeps state, so every result must be bit for bit
// that of the same call made alone. Run under ThreadSanitizer in CI (.ci/run), where a shared write shows
// as a race even when the bits happen to agree.
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Veltrane.h>
#include <veltrane/pose.h>

#include "host_scene.h"

namespace {

using point3d = CVeltrane::point3d;

const unsigned threadCount = 16;

using veltrane_scenes::HostScene;

struct Answer {
    bool solved = false;
    std::vector<double> distances;
};

Answer solveDistances(const HostScene& problem)
{
    Answer answer;
    answer.distances.assign(problem.objects.size(), -1.0);
    answer.solved = CVeltrane::findDistances(unsigned(problem.objects.size()), problem.objects.data(),
                                             problem.rays.data(), answer.distances.data());
    return answer;
}

// The refined pose's rotation, translation and distances, one after the other.
Answer solvePose(const HostScene& problem)
{
    const veltrane::PoseResult result = veltrane::estimatePose(
        problem.objects.size(), &problem.objects[0].x, &problem.rays[0].x);
    Answer answer;
    answer.solved = result.status == veltrane::PoseStatus::solved;
    answer.distances.assign(result.rotation.begin(), result.rotation.end());
    answer.distances.insert(answer.distances.end(), result.translation.begin(), result.translation.end());
    answer.distances.insert(answer.distances.end(), result.distances.begin(), result.distances.end());
    return answer;
}

bool sameBits(const Answer& a, const Answer& b)
{
    return a.solved == b.solved && a.distances.size() == b.distances.size() &&
           std::memcmp(a.distances.data(), b.distances.data(), a.distances.size() * sizeof(double)) == 0;
}

using Solver = Answer (*)(const HostScene&);

// Each thread solves problems[t % size] `rounds` times; every answer is compared with
// the one computed alone.
void expectSameAsAlone(Solver solve, const std::vector<HostScene>& problems, unsigned rounds)
{
    std::vector<Answer> alone;
    for (const HostScene& p : problems)
        alone.push_back(solve(p));

    std::vector<std::vector<Answer>> answers(threadCount);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (unsigned r = 0; r < rounds; ++r)
                answers[t].push_back(solve(problems[t % problems.size()]));
        });
    for (std::thread& thread : threads)
        thread.join();

    for (unsigned t = 0; t < threadCount; ++t)
        for (unsigned r = 0; r < rounds; ++r)
            EXPECT_TRUE(sameBits(answers[t][r], alone[t % problems.size()])) << "thread " << t << ", round " << r;
}

TEST(ConcurrentCalls, DifferentScenesGiveTheBitsOfOneThread)
{
    std::vector<HostScene> problems;
    for (unsigned t = 0; t < threadCount; ++t)
        problems.push_back(veltrane_scenes::hostScene(7100 + t, 5 + t % 8));
    // A degenerate problem among them (a repeated point of five).
    problems[3].objects[1] = problems[3].objects[0];
    problems[3].rays[1] = problems[3].rays[0];
    problems[3].objects.resize(5);
    problems[3].rays.resize(5);
    expectSameAsAlone(solveDistances, problems, 8);
}

TEST(ConcurrentCalls, OneSceneFromEveryThreadGivesTheBitsOfOneThread)
{
    expectSameAsAlone(solveDistances, {veltrane_scenes::hostScene(7200, 12)}, 8);
}

TEST(ConcurrentCalls, PosesOfDifferentScenesGiveTheBitsOfOneThread)
{
    // Pixel noise, so that the refinement iterates.
    std::vector<HostScene> problems;
    for (unsigned t = 0; t < threadCount; ++t)
        problems.push_back(veltrane_scenes::hostScene(7400 + t, 6 + t % 10, 1.0));
    expectSameAsAlone(solvePose, problems, 4);
}

TEST(ConcurrentCalls, PoseOfOneSceneFromEveryThreadGivesTheBitsOfOneThread)
{
    expectSameAsAlone(solvePose, {veltrane_scenes::hostScene(7500, 20, 1.0)}, 4);
}

}  // namespace
