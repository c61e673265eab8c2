// svc_db_vfs.cpp: the engine's operating-system layer of the panel: the default layer with its two
// clock methods replaced by the application clock, so that SQL 'now' is the panel clock on every
// connection (backups included). Files are wrapped only to let tests inject write and sync failures.
#include <sqlite3.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include "runtime/rtc.h"
#include "store/svc_db_int.h"

// Places a thin layer between SQLite and its default operating-system layer. svc_db_vfs_install
// finds the default, fills in vfs_pnl and registers it in its place, so it has to run before a
// connection is opened that is to use it. From then on vfs_open puts a small record in front of
// the default layer's own file record, and the file methods reach the real file through that
// record. Writes and syncs first consult shared atomic counters, which other threads may set at
// any moment, and time requests are answered from the clock function or the panel clock.
static sqlite3_vfs *vfs_base;               // the default layer we forward to
// Static because SQLite keeps the pointer after registration and does not copy the structure.
static sqlite3_vfs vfs_pnl;
// Null means that mod_rtc_ts_get supplies the time.
static std::atomic<u32 (*)(void)> vfs_clock_fn{nullptr};
static std::atomic<u64> vfs_clock_read_cnt{0};
// Number of coming writes that are to fail, counted over all files together; 0 lets every write
// through.
static std::atomic<u32> vfs_write_fail_cnt{0};
static std::atomic<u32> vfs_sync_fail_cnt{0};
static std::atomic<void (*)(const char *)> vfs_sync_hook_fn{nullptr};

// The Unix epoch is Julian day 2440587.5, and 2440587.5 * 86400000 ms gives this figure.
static constexpr sqlite3_int64 VFS_JULIAN_UNIX_MS = 210866760000000LL;  // 1970-01-01 in Julian ms

// base must stay the first member: SQLite only knows a sqlite3_file pointer, which the methods
// cast back to this record.
struct vfs_file_t {
    sqlite3_file base;                      // our methods
    sqlite3_file *real;                     // the default layer's file, right behind this record
    const char *name;                       // its path (the engine keeps it while the file is open); may be NULL
};
// Rounded up to a multiple of 8 so that the record placed behind it keeps 8-byte alignment: a size
// of 12 becomes 16, a size of 24 stays 24.
static constexpr int VFS_FILE_HDR = (sizeof(vfs_file_t) + 7) & ~7;

static sqlite3_file *vfs_real(sqlite3_file *f) { return reinterpret_cast<vfs_file_t *>(f)->real; }

// File methods: forward everything, fail writes on demand.
static int vf_close(sqlite3_file *f)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
static int vf_read(sqlite3_file *f, void *buf, int n, sqlite3_int64 off)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xRead(r, buf, n, off);
}
// 1 when one of the faults counted in c is taken.
static u32 vfs_fault_take(std::atomic<u32> &c)
{
    // A failed exchange reloads left, so the loop retries with the current count and stops at 0
    // instead of wrapping. With a count of 1 and two callers, one swaps 1 for 0 and gets the
    // fault, while the other then reads 0 and gets none.
    u32 left = c.load();
    while (left > 0 && !c.compare_exchange_weak(left, left - 1)) {
    }
    // left still holds the count from before the decrement, so a nonzero value means this caller
    // took a fault.
    return left > 0;
}
// Draws on the same counter as vf_sync, so a fault taken by an outside caller is one fewer for the
// file syncs.
u32 svc_db_vfs_sync_fault_take(void) { return vfs_fault_take(vfs_sync_fail_cnt); }
void svc_db_vfs_sync_hook_run(const char *path)
{
    // The pointer is loaded once, so a hook cleared by another thread between test and call cannot
    // turn into a call through null.
    if (void (*fn)(const char *) = vfs_sync_hook_fn.load()) fn(path);
}

static int vf_write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off)
{
    // The fault is taken before the real file is touched, so a failed write changes nothing on
    // disk. With a count of 2, the next two writes return the error and the third goes through.
    if (vfs_fault_take(vfs_write_fail_cnt)) return SQLITE_IOERR_WRITE;
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xWrite(r, buf, n, off);
}
static int vf_truncate(sqlite3_file *f, sqlite3_int64 size)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xTruncate(r, size);
}
static int vf_sync(sqlite3_file *f, int flags)
{
    // The hook runs before the fault test, so it also sees the syncs that are then made to fail.
    // The path it gets may be NULL.
    svc_db_vfs_sync_hook_run(reinterpret_cast<vfs_file_t *>(f)->name);
    if (svc_db_vfs_sync_fault_take()) return SQLITE_IOERR_FSYNC;
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xSync(r, flags);
}
static int vf_file_size(sqlite3_file *f, sqlite3_int64 *size)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xFileSize(r, size);
}
static int vf_lock(sqlite3_file *f, int lvl)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xLock(r, lvl);
}
static int vf_unlock(sqlite3_file *f, int lvl)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xUnlock(r, lvl);
}
static int vf_check_reserved(sqlite3_file *f, int *out)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xCheckReservedLock(r, out);
}
static int vf_file_control(sqlite3_file *f, int op, void *arg)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xFileControl(r, op, arg);
}
static int vf_sector_size(sqlite3_file *f)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xSectorSize(r);
}
static int vf_dev_char(sqlite3_file *f)
{
    sqlite3_file *r = vfs_real(f);
    return r->pMethods->xDeviceCharacteristics(r);
}
static int vf_shm_map(sqlite3_file *f, int pg, int pgsz, int extend, void volatile **pp)
{
    sqlite3_file *r = vfs_real(f);
    // A version 1 method table ends before the shared-memory entries, so they must not be read
    // from it. Our own table always claims version 3, which is why the test has to be made here
    // for each call.
    if (r->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
    return r->pMethods->xShmMap(r, pg, pgsz, extend, pp);
}
static int vf_shm_lock(sqlite3_file *f, int off, int n, int flags)
{
    sqlite3_file *r = vfs_real(f);
    if (r->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
    return r->pMethods->xShmLock(r, off, n, flags);
}
static void vf_shm_barrier(sqlite3_file *f)
{
    sqlite3_file *r = vfs_real(f);
    if (r->pMethods->iVersion >= 2) r->pMethods->xShmBarrier(r);
}
static int vf_shm_unmap(sqlite3_file *f, int del)
{
    sqlite3_file *r = vfs_real(f);
    // Without shared memory nothing can have been mapped, so there is nothing to undo and this
    // counts as success.
    if (r->pMethods->iVersion < 2) return SQLITE_OK;
    return r->pMethods->xShmUnmap(r, del);
}
static int vf_fetch(sqlite3_file *f, sqlite3_int64 off, int n, void **pp)
{
    sqlite3_file *r = vfs_real(f);
    // A null pointer together with SQLITE_OK tells SQLite that no mapping is available, and it
    // falls back to xRead.
    if (r->pMethods->iVersion < 3) {
        *pp = nullptr;
        return SQLITE_OK;
    }
    return r->pMethods->xFetch(r, off, n, pp);
}
static int vf_unfetch(sqlite3_file *f, sqlite3_int64 off, void *p)
{
    sqlite3_file *r = vfs_real(f);
    if (r->pMethods->iVersion < 3) return SQLITE_OK;
    return r->pMethods->xUnfetch(r, off, p);
}

// The entries are positional and must follow the member order of sqlite3_io_methods. Version 3
// makes SQLite use the shared-memory and fetch methods as well.
static const sqlite3_io_methods vfs_io_methods = {
    3, vf_close, vf_read, vf_write, vf_truncate, vf_sync, vf_file_size, vf_lock, vf_unlock,
    vf_check_reserved, vf_file_control, vf_sector_size, vf_dev_char, vf_shm_map, vf_shm_lock,
    vf_shm_barrier, vf_shm_unmap, vf_fetch, vf_unfetch,
};

// Layer methods.
static int vfs_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *out_flags)
{
    vfs_file_t *p = reinterpret_cast<vfs_file_t *>(f);
    // SQLite allocates szOsFile bytes for a file, which svc_db_vfs_install sets to this header
    // plus the default layer's own size, so the second record fits behind the first.
    p->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + VFS_FILE_HDR);
    // Cleared first, so that after the open a non-null value can only come from the default layer.
    p->real->pMethods = nullptr;
    p->name = name;
    // The default layer gets its own vfs pointer, not ours, since its methods may read their
    // private data through it. The other forwarding methods do the same.
    int rc = vfs_base->xOpen(vfs_base, name, p->real, flags, out_flags);
    // SQLite calls xClose even after a failed open if pMethods is set. The real file is therefore
    // closed here and our pointer is cleared, which prevents a second close. An open that reports
    // success without methods becomes SQLITE_CANTOPEN.
    if (rc != SQLITE_OK || !p->real->pMethods) {
        if (p->real->pMethods) p->real->pMethods->xClose(p->real);
        p->base.pMethods = nullptr;
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    p->base.pMethods = &vfs_io_methods;
    return SQLITE_OK;
}
static int vfs_delete(sqlite3_vfs *, const char *name, int sync_dir)
{
    return vfs_base->xDelete(vfs_base, name, sync_dir);
}
static int vfs_access(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return vfs_base->xAccess(vfs_base, name, flags, out);
}
static int vfs_full_pathname(sqlite3_vfs *, const char *name, int n, char *out)
{
    return vfs_base->xFullPathname(vfs_base, name, n, out);
}
static void *vfs_dl_open(sqlite3_vfs *, const char *name) { return vfs_base->xDlOpen(vfs_base, name); }
static void vfs_dl_error(sqlite3_vfs *, int n, char *msg) { vfs_base->xDlError(vfs_base, n, msg); }
static void (*vfs_dl_sym(sqlite3_vfs *, void *h, const char *sym))(void)
{
    return vfs_base->xDlSym(vfs_base, h, sym);
}
static void vfs_dl_close(sqlite3_vfs *, void *h) { vfs_base->xDlClose(vfs_base, h); }
static int vfs_randomness(sqlite3_vfs *, int n, char *out) { return vfs_base->xRandomness(vfs_base, n, out); }
static int vfs_sleep(sqlite3_vfs *, int us) { return vfs_base->xSleep(vfs_base, us); }
static int vfs_get_last_error(sqlite3_vfs *, int n, char *out)
{
    // xGetLastError may be missing in a layer, hence the test; 0 then means no error code.
    return vfs_base->xGetLastError ? vfs_base->xGetLastError(vfs_base, n, out) : 0;
}

// The panel clock in Julian milliseconds; the millisecond part is always 0.
u32 svc_db_clock_get(void)
{
    u32 (*fn)(void) = vfs_clock_fn.load();
    return fn ? fn() : mod_rtc_ts_get();
}

static sqlite3_int64 vfs_clock_ms(void)
{
    u32 ts = svc_db_clock_get();
    vfs_clock_read_cnt.fetch_add(1, std::memory_order_relaxed);
    // The seconds are widened before the multiplication, because 1700000000 * 1000 does not fit in
    // 32 bits. A clock of 1 gives 210866760001000.
    return static_cast<sqlite3_int64>(ts) * 1000 + VFS_JULIAN_UNIX_MS;
}
static int vfs_current_time_int64(sqlite3_vfs *, sqlite3_int64 *out)
{
    *out = vfs_clock_ms();
    return SQLITE_OK;
}
// The older form of the same time, in days as a floating-point number: clock 0 gives 2440587.5.
static int vfs_current_time(sqlite3_vfs *, double *out)
{
    *out = static_cast<double>(vfs_clock_ms()) / 86400000.0;
    return SQLITE_OK;
}

// Returns 1 once the layer is registered. The work is done a single time: concurrent callers wait
// for it, and later ones get the stored result, so a failed first attempt is not repeated.
int svc_db_vfs_install(void)
{
    static std::once_flag once;
    static int ok = 0;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_SERIALIZED);     // before the engine initialises
        if (sqlite3_initialize() != SQLITE_OK) return;
        // Must come before the registration: afterwards the default would be this layer itself,
        // and each call would forward to itself without end.
        vfs_base = sqlite3_vfs_find(nullptr);
        if (!vfs_base) return;
        vfs_pnl = {};
        // Version 2 is what makes SQLite look at xCurrentTimeInt64; the system-call methods of
        // version 3 are not offered.
        vfs_pnl.iVersion = 2;
        vfs_pnl.szOsFile = VFS_FILE_HDR + vfs_base->szOsFile;
        vfs_pnl.mxPathname = vfs_base->mxPathname;
        vfs_pnl.zName = "pnl";
        vfs_pnl.xOpen = vfs_open;
        vfs_pnl.xDelete = vfs_delete;
        vfs_pnl.xAccess = vfs_access;
        vfs_pnl.xFullPathname = vfs_full_pathname;
        vfs_pnl.xDlOpen = vfs_dl_open;
        vfs_pnl.xDlError = vfs_dl_error;
        vfs_pnl.xDlSym = vfs_dl_sym;
        vfs_pnl.xDlClose = vfs_dl_close;
        vfs_pnl.xRandomness = vfs_randomness;
        vfs_pnl.xSleep = vfs_sleep;
        vfs_pnl.xCurrentTime = vfs_current_time;
        vfs_pnl.xGetLastError = vfs_get_last_error;
        vfs_pnl.xCurrentTimeInt64 = vfs_current_time_int64;
        ok = sqlite3_vfs_register(&vfs_pnl, 1) == SQLITE_OK;   // the default from now on
    });
    return ok;
}

// Passing null goes back to the panel clock.
void svc_db_clock_fn_set(u32 (*fn)(void)) { vfs_clock_fn.store(fn); }
u64 svc_db_clock_read_cnt_get(void) { return vfs_clock_read_cnt.load(); }
// Replaces the remaining count and does not add to it, so 0 cancels faults not yet taken.
void svc_db_vfs_fault_set(u32 write_fail_cnt) { vfs_write_fail_cnt.store(write_fail_cnt); }
void svc_db_vfs_sync_fault_set(u32 sync_fail_cnt) { vfs_sync_fail_cnt.store(sync_fail_cnt); }
void svc_db_vfs_sync_hook_set(void (*fn)(const char *path)) { vfs_sync_hook_fn.store(fn); }
