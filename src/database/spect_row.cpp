/*
 * Converts a spectrum's counts to and from the fixed 4096-byte little-endian blob of DB_SPECT, and
 * stores one TSpectRow. One template serves signed and unsigned counts. Decoding always yields
 * 1024 counts, whatever the blob's length. InsertSpectRow binds all 18 columns and writes the blob
 * inside the caller's transaction.
 */
#include "database/spect_row.h"

#include <algorithm>

namespace {

template <class T>
std::string BlobOf(const T *counts, int channels)
{
    // The blob is always 1024 × 4 = 4096 bytes; channels past `n` stay zero.
    std::string bytes(size_t(kSpectRowChannels) * 4, '\0');
    // A negative count reads no channels, and one above 1024 reads only 1024.
    const int n = std::clamp(channels, 0, kSpectRowChannels);
    for (int c = 0; c < n; ++c) {
        // Going through uint32_t keeps a signed count's bit pattern, so -1 is stored as ff ff ff
        // ff.
        const uint32_t v = uint32_t(counts[c]);
        // Low byte first: 258 becomes 02 01 00 00.
        for (int b = 0; b < 4; ++b)
            bytes[size_t(4 * c + b)] = char((v >> (8 * b)) & 0xff);
    }
    return bytes;
}

} // namespace

std::string SpectrumBlobBytes(const uint32_t *counts, int channels)
{
    return BlobOf(counts, channels);
}

std::string SpectrumBlobBytes(const int32_t *counts, int channels)
{
    return BlobOf(counts, channels);
}

std::vector<int32_t> DecodeSpectrumBlob(const std::string &bytes)
{
    std::vector<int32_t> counts(kSpectRowChannels, 0);
    // A 10-byte blob gives n = 2, and its last two bytes are ignored.
    size_t n = std::min(bytes.size() / 4, counts.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char *p = (const unsigned char *)bytes.data() + 4 * i;
        // A stored value above INT32_MAX comes back negative.
        counts[i] = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    }
    return counts;
}

void InsertSpectRow(IBPP::Database db, IBPP::Transaction tr, IBPP::Statement &st, const TSpectRow &row)
{
    st->Prepare(
        "INSERT INTO DB_SPECT (ID,DATE_TIME,DEVICE,TEMPERATURE,SERIAL,LUT_CHSUM,LIVE_TIME,CLOCK_TIME,NCHANNELS,"
        "FLAGS,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,FWHM_CS137,PEAKPOS_CS137,TOTAL_CNTS,SPECTRUM) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    st->Set(1, row.id);
    if (row.when)
        st->Set(2, *row.when);
    else
        st->SetNull(2);
    st->Set(3, row.device);
    st->Set(4, row.temperature);
    st->Set(5, row.serial);
    st->Set(6, row.lutChecksum);
    st->Set(7, row.liveTime);
    st->Set(8, row.clockTime);
    st->Set(9, row.numChannels);
    st->Set(10, row.flags);
    st->Set(11, row.energyOffset);
    st->Set(12, row.energySlope);
    st->Set(13, row.energyQuad);
    st->Set(14, row.energyCalc);
    if (row.fwhmCs137)
        st->Set(15, *row.fwhmCs137);
    else
        st->SetNull(15);
    if (row.peakPosCs137)
        st->Set(16, *row.peakPosCs137);
    else
        st->SetNull(16);
    st->Set(17, row.totalCounts);
    // The blob is made in the caller's transaction, so it commits or rolls back together with the
    // row.
    IBPP::Blob blob = IBPP::BlobFactory(db, tr);
    blob->Save(row.blob);
    st->Set(18, blob);
    st->Execute();
}
