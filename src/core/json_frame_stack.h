#pragma once

#include "temporary_file.h"

#include <QtGlobal>

#include <optional>
#include <vector>

namespace internal {

// The brackets a JSON scan has open, innermost last, in memory bounded at any
// depth. An array needs no more than its kind, so the arrays open directly
// inside an object are a count in that object's frame (and those outside every
// object one count of their own); only an object has a frame, for its start
// and its mark. The innermost objects stay in memory; once there are more
// than two blocks of them, the outermost block goes to a temporary file, and
// it comes back when the objects in memory have all closed. Marks only ever
// touch the innermost object, which is always in memory.
class JsonFrameStack
{
public:
    struct Object
    {
        qint64 start = 0;
        // The arrays open directly inside this object, innermost last.
        quint64 innerArrays : 63 = 0;
        quint64 containsMatch : 1 = 0;
    };

    // blockObjects frames go to the file at a time; memory holds at most two
    // blocks.
    explicit JsonFrameStack(qsizetype blockObjects = 131'072);

    bool isEmpty() const { return m_objects.empty() && m_outerArrays == 0; }
    bool hasObject() const { return !m_objects.empty(); }

    void openArray()
    {
        if (m_objects.empty())
            ++m_outerArrays;
        else
            ++m_objects.back().innerArrays;
    }
    // False when the innermost bracket is not an array, or none is open.
    bool closeArray()
    {
        if (m_objects.empty()) {
            if (m_outerArrays == 0)
                return false;
            --m_outerArrays;
            return true;
        }
        Object &object = m_objects.back();
        if (object.innerArrays == 0)
            return false;
        --object.innerArrays;
        return true;
    }
    void openObject(qint64 start)
    {
        if (m_objects.size() == m_objects.capacity())
            spillOutermostBlock();
        m_objects.push_back(Object{start, 0, 0});
        m_peakObjects = qMax(m_peakObjects, qsizetype(m_objects.size()));
    }
    // The object that closes; nothing when the innermost bracket is not an
    // object, or none is open.
    std::optional<Object> closeObject()
    {
        if (m_objects.empty() || m_objects.back().innerArrays != 0)
            return std::nullopt;
        const Object closed = m_objects.back();
        m_objects.pop_back();
        if (m_objects.empty() && m_spilledBlocks > 0)
            reloadInnermostBlock();
        return closed;
    }
    // closeArray count times; false when one of them fails.
    bool closeArrays(quint64 count)
    {
        if (m_objects.empty()) {
            if (m_outerArrays < count)
                return false;
            m_outerArrays -= count;
            return true;
        }
        Object &object = m_objects.back();
        if (object.innerArrays < count)
            return false;
        object.innerArrays -= count;
        return true;
    }
    // Marks the innermost open object, if any.
    void markInnermostObject()
    {
        if (!m_objects.empty())
            m_objects.back().containsMatch = 1;
    }

    // The most the frames held in memory at once, in bytes.
    qint64 peakMemoryBytes() const { return m_peakObjects * qint64(sizeof(Object)); }

private:
    void spillOutermostBlock();
    void reloadInnermostBlock();

    qsizetype m_blockObjects;
    quint64 m_outerArrays = 0;
    std::vector<Object> m_objects;
    std::optional<CreatedTemporaryFile> m_spill;
    qint64 m_spilledBlocks = 0;
    qsizetype m_peakObjects = 0;
};

} // namespace internal
