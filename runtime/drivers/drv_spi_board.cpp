// drv_spi_board.cpp: the SPI seam on the board: spidev, mode 1, 8 bits per word, 1 MHz; each
// setting is read back and must match.
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "runtime/drivers/drv_spi.h"
#include "runtime/platform.h"

namespace {
// Holds the one spidev descriptor, -1 while closed, which open sets, transfers use and close
// resets. Open has to succeed before a transfer can; until then transfers return 0.
int spi_board_fd = -1;
constexpr u8 SPI_BOARD_MODE = SPI_MODE_1;
constexpr u8 SPI_BOARD_BITS = 8;
constexpr u32 SPI_BOARD_HZ = 1000000;

// Can be called repeatedly: the reset to -1 keeps a second call from closing a descriptor number
// that has since been reused.
void spi_board_close(void)
{
    if (spi_board_fd >= 0) close(spi_board_fd);
    spi_board_fd = -1;
}

int spi_board_open(void)
{
    spi_board_close();
    int fd = open(path_map("/dev/spidev0.0").c_str(), O_RDWR);
    if (fd < 0) return 0;
    u8 mode = SPI_BOARD_MODE, bits = SPI_BOARD_BITS;
    u32 hz = SPI_BOARD_HZ;
    u8 mode_rd = 0, bits_rd = 0;
    u32 hz_rd = 0;
    // The chain stops at the first setting that fails or reads back differently; the descriptor is
    // then closed and never stored, so the port stays closed.
    if (ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0 || ioctl(fd, SPI_IOC_RD_MODE, &mode_rd) < 0 || mode_rd != mode ||
        ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 || ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits_rd) < 0 ||
        bits_rd != bits || ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &hz) < 0 ||
        ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &hz_rd) < 0 || hz_rd != hz) {
        close(fd);
        return 0;
    }
    spi_board_fd = fd;
    return 1;
}

int spi_board_xfer(const u8 *tx, u8 *rx, u32 len)
{
    if (spi_board_fd < 0) return 0;
    struct spi_ioc_transfer t = {};
    // spidev takes buffer addresses as 64-bit integers, whatever the pointer size.
    t.tx_buf = reinterpret_cast<u64>(tx);
    t.rx_buf = reinterpret_cast<u64>(rx);
    t.len = len;
    t.speed_hz = SPI_BOARD_HZ;
    t.bits_per_word = SPI_BOARD_BITS;
    // The ioctl returns the byte count on success, so zero or more becomes 1.
    return ioctl(spi_board_fd, SPI_IOC_MESSAGE(1), &t) >= 0;
}
}   // namespace

const drv_spi_ops_t drv_spi_board_ops = {
    .open = spi_board_open,
    .close = spi_board_close,
    .xfer = spi_board_xfer,
};
