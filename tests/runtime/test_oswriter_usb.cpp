// test_oswriter_usb.cpp: the shared USB stick mount and the server overrides read from it. The
// stick is a sysfs tree and a block device node made under the root.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include "runtime/oswriter.h"
#include "test_oswriter_util.h"

namespace {

// Checks that one USB stick mount is shared between several users and that a server name can be
// read from a file on it. The fixture builds a sysfs tree and a /dev entry, from which
// prog_usb_mount() must pick the device. Tests then compare the recorded mount commands and the
// user mask in sys, which lasts from call to call. Making block nodes needs privileges, so tests
// skip where that fails.
class osw_usb : public tosw::osw_root {
protected:
    // host<N>, disk "<N>:0:0:0" with block blk and its partitions; node: the /dev entry made.
    bool stick_make(const char *host, const char *disk, const char *blk, std::vector<std::string> parts,
                    const std::string &node, bool block_node = true)
    {
        tosw::mkdir_p(root + "/sys/class/scsi_host/" + host);
        std::string b = root + "/sys/class/scsi_disk/" + disk + "/device/block/" + blk;
        tosw::mkdir_p(b);
        for (const auto &p : parts) tosw::mkdir_p(b + "/" + p);
        if (node.empty()) return true;
        tosw::mkdir_p(root + "/dev");
        std::string n = root + "/dev/" + node;
        if (!block_node) {
            tsock::file_put(n, "");
            return true;
        }
        // The same device number serves for whichever name is made; the tests look at the node's
        // type and name.
        return mknod(n.c_str(), S_IFBLK | 0600, makedev(8, 1)) == 0;
    }
    std::vector<std::string> mounts(void)
    {
        std::vector<std::string> out;
        // "umount" contains "mount", so this collects both commands, in the order they were
        // issued.
        for (const auto &c : tosw::cmds_get())
            if (c.find("mount") != std::string::npos) out.push_back(c);
        return out;
    }
};

TEST_F(osw_usb, shared_by_its_users)
{
    if (!stick_make("host0", "0:0:0:0", "sda", {"sda1", "sda2", "power"}, "sda2"))
        GTEST_SKIP() << "machine: block device nodes cannot be made here";
    EXPECT_EQ(prog_usb_mount(1, USB_USER_APP), 1);
    EXPECT_EQ(prog_usb_mount(1, USB_USER_UTILITY), 1);
    // Each user owns one bit: APP is 0x2 and UTILITY 0x4, together 0x6. Only the first user causes
    // a mount and only the last one to leave an unmount.
    EXPECT_EQ(sys.usb_mount_msk, 0x6u);
    EXPECT_EQ(mounts(), std::vector<std::string>{"/bin/mount /dev/sda2 /mnt/PNL"});
    EXPECT_EQ(prog_usb_mount(0, USB_USER_APP), 1);
    EXPECT_EQ(sys.usb_mount_msk, 0x4u);
    EXPECT_EQ(mounts().size(), 1u);                     // still mounted for the other user
    EXPECT_EQ(prog_usb_mount(0, USB_USER_UTILITY), 1);
    EXPECT_EQ(sys.usb_mount_msk, 0u);
    EXPECT_EQ(mounts(), (std::vector<std::string>{"/bin/mount /dev/sda2 /mnt/PNL", "/bin/umount /mnt/PNL"}));
    // The user number is a bit position, and 32 lies beyond the bits 0 to 31 of a 32-bit mask.
    EXPECT_EQ(prog_usb_mount(1, 32), 0);
}

TEST_F(osw_usb, device_node_chosen)
{
    // Partitions compare by number: 10 beats 9, although "sdb9" sorts after "sdb10" as text.
    // Entries such as "queue" are not partitions. The disk's first field must equal the host
    // number, so 2:0:0:0 does not belong to host1.
    static const struct {
        const char *name, *host, *disk, *blk;
        std::vector<std::string> parts;
        const char *node;
        bool block;
        int res;
        const char *mount;          // NULL: no mount tried
    } cases[] = {
        {"last partition by number", "host3", "3:0:0:0", "sdb", {"sdb2", "sdb10", "sdb9"}, "sdb10", true, 1,
         "/bin/mount /dev/sdb10 /mnt/PNL"},
        {"whole disk without partitions", "host1", "1:0:0:0", "sdc", {"queue"}, "sdc", true, 1,
         "/bin/mount /dev/sdc /mnt/PNL"},
        {"disk of another host", "host1", "2:0:0:0", "sdd", {}, "sdd", true, 0, nullptr},
        {"device node missing", "host0", "0:0:0:0", "sda", {"sda1"}, "", true, 0, nullptr},
        {"not a block device", "host0", "0:0:0:0", "sda", {"sda1"}, "sda1", false, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's disk and node must go, or they could be found in place of this
        // one's.
        tsock::rm_rf(root + "/sys");
        tsock::rm_rf(root + "/dev");
        sim_commands_clear();
        // A bit left by a successful case would make the stick look mounted already, and no mount
        // command would be issued.
        sys.usb_mount_msk = 0;
        if (!stick_make(c.host, c.disk, c.blk, c.parts, c.node, c.block))
            GTEST_SKIP() << "machine: block device nodes cannot be made here";
        EXPECT_EQ(prog_usb_mount(1, USB_USER_APP), c.res);
        EXPECT_EQ(sys.usb_mount_msk, c.res ? 0x2u : 0u);
        EXPECT_EQ(mounts(), c.mount ? std::vector<std::string>{c.mount} : std::vector<std::string>{});
    }
}

TEST_F(osw_usb, mount_and_umount_failures)
{
    EXPECT_EQ(prog_usb_mount(1, USB_USER_APP), 0);      // no stick at all
    EXPECT_TRUE(mounts().empty());
    if (!stick_make("host0", "0:0:0:0", "sda", {"sda1"}, "sda1"))
        GTEST_SKIP() << "machine: block device nodes cannot be made here";
    // This is a wait status, which holds the exit code in its second byte, hence the shift by 8.
    tosw::fake.mount_status = 32 << 8;                  // mount's own failure status
    EXPECT_EQ(prog_usb_mount(1, USB_USER_APP), 0);
    // A failed mount must leave no bit behind; otherwise the next request would succeed without
    // mounting.
    EXPECT_EQ(sys.usb_mount_msk, 0u);
    tosw::fake.mount_status = 0;
    EXPECT_EQ(prog_usb_mount(1, USB_USER_APP), 1);
    tosw::fake.umount_status = 1 << 8;
    EXPECT_EQ(prog_usb_mount(0, USB_USER_APP), 0);
    EXPECT_EQ(sys.usb_mount_msk, 0x2u);                 // kept: the stick is still mounted
    tosw::fake.umount_status = 0;
    EXPECT_EQ(prog_usb_mount(0, USB_USER_APP), 1);
    EXPECT_EQ(sys.usb_mount_msk, 0u);
}

TEST_F(osw_usb, server_overrides)
{
    // The old text shows that a failed read empties the buffer instead of leaving a stale server
    // name.
    char buf[64] = "stale";
    EXPECT_EQ(prog_cloud_ip_adr_str_get(buf, sizeof(buf)), 0);     // no stick
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(prog_cloud_ip_adr_str_get(nullptr, 10), 0);
    EXPECT_EQ(prog_cloud_ip_adr_str_get(buf, 0), 0);
    if (!stick_make("host0", "0:0:0:0", "sda", {"sda1"}, "sda1"))
        GTEST_SKIP() << "machine: block device nodes cannot be made here";
    strcpy(buf, "stale");
    EXPECT_EQ(prog_telegest_ip_adr_str_get(buf, sizeof(buf)), 0);   // stick without the file
    EXPECT_STREQ(buf, "");
    // Mount commands are only recorded here, so the stick's content is placed directly under the
    // mount point.
    tosw::mkdir_p(root + "/mnt/PNL/upgrade");
    // The length includes the terminator: nine characters fit in 10, while ten need 11 and are
    // refused, not cut short. The line end is removed from the name.
    static const struct {
        const char *name, *file;
        u32 len;
        int res;
        const char *text;
    } cases[] = {
        {"host name with its line end", "cloud.example.test\r\n", 64, 1, "cloud.example.test"},
        {"just fits", "abcdefghi", 10, 1, "abcdefghi"},
        {"one too long", "abcdefghij", 10, 0, ""},
        {"empty file", "", 64, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsock::file_put(root + "/mnt/PNL/upgrade/cloud.txt", c.file);
        // Both getters read the same file, so each case runs through both with the same
        // expectation.
        for (auto get : {prog_cloud_ip_adr_str_get, prog_telegest_ip_adr_str_get}) {
            sim_commands_clear();
            strcpy(buf, "stale");
            EXPECT_EQ(get(buf, c.len), c.res);
            EXPECT_STREQ(buf, c.text);
            EXPECT_EQ(sys.usb_mount_msk, 0u);           // released afterwards
            // One mount and one umount, even when the file was empty or too long: a failed read
            // must release the stick too.
            EXPECT_EQ(mounts().size(), 2u);
        }
    }
}

}
