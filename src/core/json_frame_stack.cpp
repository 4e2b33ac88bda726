/*
 * Uses a temporary file as a stack of equal-sized blocks: openObject spills the oldest block when
 * the vector reaches its capacity, and closeObject reloads the last one spilled when the vector
 * runs empty.
 */
#include "json_frame_stack.h"

#include "errors.h"

#include <cstring>

namespace internal {

// The reserved capacity is also the limit openObject tests before it spills.
JsonFrameStack::JsonFrameStack(qsizetype blockObjects) : m_blockObjects(qMax<qsizetype>(blockObjects, 1))
{
    // The pages are only taken as the frames reach them.
    m_objects.reserve(size_t(2 * m_blockObjects));
}

void JsonFrameStack::spillOutermostBlock()
{
    if (!m_spill)
        m_spill.emplace(std::move(createTemporaryFiles({QStringLiteral("moorglass_json_%1.frames")}).front()));
    const qint64 blockBytes = m_blockObjects * qint64(sizeof(Object));
    m_spill->file.write(m_spilledBlocks * blockBytes, reinterpret_cast<const char *>(m_objects.data()), blockBytes);
    ++m_spilledBlocks;
    // Erasing keeps the capacity, so the next push_back does not reallocate.
    m_objects.erase(m_objects.begin(), m_objects.begin() + m_blockObjects);
}

void JsonFrameStack::reloadInnermostBlock()
{
    const qint64 blockBytes = m_blockObjects * qint64(sizeof(Object));
    // Decremented first to give the last block's index: with 3 spilled, block 2 is read, and the
    // next spill overwrites it.
    --m_spilledBlocks;
    m_objects.resize(size_t(m_blockObjects));
    if (m_spill->file.read(m_spilledBlocks * blockBytes, reinterpret_cast<char *>(m_objects.data()), blockBytes)
        != blockBytes)
        throw FileSystemError(QStringLiteral("The JSON scan's frames were cut short"), m_spill->owner.path());
}

} // namespace internal
