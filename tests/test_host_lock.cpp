// The image lock of the host layer: which holders keep which other programs
// out. Locks taken through two opens of one file exclude each other even in
// one process, as they do between programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/host.h"

namespace {

enum LockKind { kRead, kChange, kSession, kSessionChanging };

const char* KindName(LockKind kind)
{
    switch (kind) {
    case kRead: return "read";
    case kChange: return "change";
    case kSession: return "session";
    case kSessionChanging: return "session changing";
    }
    return "?";
}

int Take(const std::string& path, LockKind kind, HostFileLock* lock)
{
    switch (kind) {
    case kRead: return HostLockFile(path.c_str(), false, 0, lock);
    case kChange: return HostLockFile(path.c_str(), true, 0, lock);
    case kSession: return HostLockFileForSession(path.c_str(), 0, lock);
    case kSessionChanging: {
        int taken = HostLockFileForSession(path.c_str(), 0, lock);
        if (taken != kVolumeOk) return taken;
        return HostLockForChanges(lock, true, 0);
    }
    }
    return kVolumeHostFailed;
}

class HostLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = ::testing::TempDir() + "zobrel_lock_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sav";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("image", file);
        std::fclose(file);
    }
    void TearDown() override { std::remove(path.c_str()); }
    std::string path;
};

struct ExclusionCase {
    LockKind holder;
    LockKind contender;
    bool contenderGetsIt;
};

// Readers share with each other and with one program that keeps the image
// open; every change keeps out everything else, and so does a second
// program that wants to keep the image open.
const ExclusionCase kExclusionCases[] = {
    {kRead, kRead, true},
    {kRead, kChange, false},
    {kRead, kSession, true},
    {kChange, kRead, false},
    {kChange, kChange, false},
    {kChange, kSession, false},
    {kSession, kRead, true},
    {kSession, kChange, false},
    {kSession, kSession, false},
    {kSessionChanging, kRead, false},
    {kSessionChanging, kChange, false},
    {kSessionChanging, kSession, false},
};

TEST_F(HostLock, HoldersKeepOutWhatTheyMust)
{
    for (const ExclusionCase& c : kExclusionCases) {
        SCOPED_TRACE(std::string(KindName(c.holder)) + " held, " + KindName(c.contender) + " wanted");
        HostFileLock held = {-1};
        ASSERT_EQ(Take(path, c.holder, &held), kVolumeOk);
        HostFileLock wanted = {-1};
        EXPECT_EQ(Take(path, c.contender, &wanted), c.contenderGetsIt ? kVolumeOk : kVolumeInUse);
        HostUnlockFile(&wanted);
        HostUnlockFile(&held);
        // Released, the lock is there for the taking.
        ASSERT_EQ(Take(path, c.contender, &wanted), kVolumeOk);
        HostUnlockFile(&wanted);
    }
}

TEST_F(HostLock, SessionTurnsExclusiveOnlyWithoutReaders)
{
    HostFileLock session = {-1};
    ASSERT_EQ(HostLockFileForSession(path.c_str(), 0, &session), kVolumeOk);
    HostFileLock reader = {-1};
    ASSERT_EQ(HostLockFile(path.c_str(), false, 0, &reader), kVolumeOk);
    EXPECT_EQ(HostLockForChanges(&session, true, 0), kVolumeInUse);
    // The failed attempt leaves the session as it was: readers still come in,
    // changes still stay out.
    HostFileLock second = {-1};
    EXPECT_EQ(HostLockFile(path.c_str(), false, 0, &second), kVolumeOk);
    HostUnlockFile(&second);
    EXPECT_EQ(HostLockFile(path.c_str(), true, 0, &second), kVolumeInUse);
    HostUnlockFile(&reader);

    ASSERT_EQ(HostLockForChanges(&session, true, 0), kVolumeOk);
    EXPECT_EQ(HostLockFile(path.c_str(), false, 0, &reader), kVolumeInUse);
    ASSERT_EQ(HostLockForChanges(&session, false, 0), kVolumeOk);
    EXPECT_EQ(HostLockFile(path.c_str(), false, 0, &reader), kVolumeOk);
    HostUnlockFile(&reader);
    HostUnlockFile(&session);
}

TEST_F(HostLock, AbsentFileCannotBeLocked)
{
    HostFileLock lock = {-1};
    std::string absent = path + ".absent";
    EXPECT_EQ(HostLockFile(absent.c_str(), false, 0, &lock), kVolumeHostFailed);
    EXPECT_EQ(HostLockFileForSession(absent.c_str(), 0, &lock), kVolumeHostFailed);
    EXPECT_EQ(lock.handle, -1);
}

}  // namespace
