// prog_os_usb.cpp: the USB stick on /mnt/PNL, shared by its users (bits of sys.usb_mount_msk
// under SYS_MUTEX_USB), and the server overrides read from it.
#include "runtime/oswriter.h"
#include "runtime/prog_os_int.h"
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"

enum prog_usb_err_t : int {
    PROG_USB_ERR_NONE = 0,      // done
    PROG_USB_ERR_NO_STICK = 1,  // no stick, or unmount attempted
    PROG_USB_ERR_NO_NODE = 2,   // device node missing
    PROG_USB_ERR_NOT_BLK = 3,   // not a block device
    PROG_USB_ERR_MOUNT = 4,     // mount attempted
};

// Entries of a directory (mapped path), sorted; 0 when it cannot be read.
static int prog_usb_dir_list(const std::string &path, std::vector<std::string> *names)
{
    DIR *d = opendir(path.c_str());
    if (!d) return 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names->push_back(e->d_name);
    closedir(d);
    std::sort(names->begin(), names->end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return 1;
}

static int prog_usb_name_tst(const std::string &name)
{
    if (name.empty() || name.size() > 32) return 0;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
    return 1;
}

// The stick's device node ("/dev/sda1", board path): the last partition of the first block
// device of the first SCSI host that has one. Empty when none.
static std::string prog_usb_dev_eva(void)
{
    std::vector<std::string> hosts;
    if (!prog_usb_dir_list(path_map("/sys/class/scsi_host"), &hosts)) {
        my_printf("%s errno: %s Failure\n", "usb_dev_eva", strerror(errno));
        return "";
    }
    std::vector<std::string> disks;
    prog_usb_dir_list(path_map("/sys/class/scsi_disk"), &disks);
    for (const std::string &h : hosts) {
        if (h.compare(0, 4, "host") != 0 || h.size() == 4 || h.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        std::string prefix = h.substr(4) + ":";
        for (const std::string &disk : disks) {
            if (disk.compare(0, prefix.size(), prefix) != 0) continue;
            std::string blk_dir = path_map("/sys/class/scsi_disk/" + disk + "/device/block");
            std::vector<std::string> blocks;
            prog_usb_dir_list(blk_dir, &blocks);
            for (const std::string &blk : blocks) {
                if (!prog_usb_name_tst(blk)) continue;
                std::vector<std::string> parts;
                prog_usb_dir_list(blk_dir + "/" + blk, &parts);
                std::string node = blk;
                for (const std::string &p : parts)
                    if (p.size() > blk.size() && p.compare(0, blk.size(), blk) == 0 && prog_usb_name_tst(p)) node = p;
                return "/dev/" + node;
            }
        }
    }
    return "";
}

static int prog_usb_mount_do(int *err_st)
{
    std::string node = prog_usb_dev_eva();
    if (node.empty()) {
        *err_st = PROG_USB_ERR_NO_STICK;
        return 0;
    }
    struct stat st;
    if (stat(path_map(node).c_str(), &st) != 0) {
        *err_st = PROG_USB_ERR_NO_NODE;
        return 0;
    }
    if (!S_ISBLK(st.st_mode)) {
        *err_st = PROG_USB_ERR_NOT_BLK;
        return 0;
    }
    *err_st = PROG_USB_ERR_MOUNT;
    // Exit status 32 (mount failure) is a failure like any other.
    return my_exec({PROG_MOUNT_BIN, node, PROG_USB_MOUNT_DIR}, nullptr, nullptr) == 0;
}

int prog_usb_mount(u32 flag, u32 user)
{
    if (user >= USB_USER_NUM) return 0;
    sys_guard g(SYS_MUTEX_USB);
    u32 bit = 1u << user;
    u32 msk = sys.usb_mount_msk;
    u32 next = flag ? (msk | bit) : (msk & ~bit);
    int res = 0, err_st = PROG_USB_ERR_NONE;
    my_printf_pri(3, "[PROG] %s flg: %d, user_ind: %d, sys.usb_mount_msk: 0x%08lx, usb_mount_msk_next: 0x%08lx\n",
                  "prog_usb_mount", static_cast<int>(flag), static_cast<int>(user), static_cast<unsigned long>(msk),
                  static_cast<unsigned long>(next));
    if (flag) {
        res = msk != 0 || prog_usb_mount_do(&err_st);
        if (res) sys.usb_mount_msk = next;
    } else if (next != 0) {
        sys.usb_mount_msk = next;
        res = 1;
    } else {
        sync();
        err_st = PROG_USB_ERR_NO_STICK;
        res = my_exec({PROG_UMOUNT_BIN, PROG_USB_MOUNT_DIR}, nullptr, nullptr) == 0;
        if (res) {
            sys.usb_mount_msk = 0;
            err_st = PROG_USB_ERR_NONE;
        }
    }
    my_printf_pri(3, "[PROG] %s res: %d, err_st: %d, sys.usb_mount_msk: 0x%08lx\n", "prog_usb_mount", res, err_st,
                  static_cast<unsigned long>(sys.usb_mount_msk));
    return res;
}

// The whole of upgrade/cloud.txt on the stick, held for user meanwhile.
static int prog_usb_override_get(char *buf, u32 buf_len, u32 user)
{
    if (!buf || buf_len == 0) return 0;
    buf[0] = 0;
    if (!prog_usb_mount(1, user)) return 0;
    std::string text;
    if (prog_os_file_rd(path_map(std::string(PROG_USB_MOUNT_DIR) + "/upgrade/cloud.txt"), &text, buf_len - 1)) {
        // A line end typed after the host name is not part of it.
        while (!text.empty() && strchr(" \t\r\n", text.back())) text.pop_back();
        if (text.find('\0') == std::string::npos) memcpy(buf, text.c_str(), text.size() + 1);
    }
    prog_usb_mount(0, user);
    return buf[0] != 0;
}

int prog_cloud_ip_adr_str_get(char *buf, u32 buf_len)
{
    return prog_usb_override_get(buf, buf_len, USB_USER_CLOUD);
}

int prog_telegest_ip_adr_str_get(char *buf, u32 buf_len)
{
    return prog_usb_override_get(buf, buf_len, USB_USER_TELEGEST);
}
