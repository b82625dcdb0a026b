// Slot arithmetic and commits of basic_ringbuffer; included by basic_ringbuffer.h only.
//
// Memory orders: each side reads its own counter relaxed (only it writes it) and the other
// side's with acquire, which makes the slots the other side finished with visible before they
// are touched. A side keeps its last look at the other counter and looks again only when that
// one does not show enough; counters only grow, so an old look never shows too much. A commit is a sequentially
// consistent fetch_add, which releases the slots just written or read to the other side; its old value also checks that
// nobody else moved the counter meanwhile.

template<typename T, typename Storage>
T* basic_ringbuffer<T, Storage>::read_ptr(size_t& count)
{
    const size_t cap = capacity();
    const uint64_t read = m_ReadPos.load(std::memory_order_relaxed);
    if (cap == 0)
    {
        count = 0;
        return data();
    }
    const size_t offset = static_cast<size_t>(read % cap);
    size_t run = ringbuffer_detail::min_of<size_t>(cap - offset, static_cast<size_t>(m_SeenWritePos - read));
    if (run < count)
    {
        // The last look is not enough: look at the producer's counter again. The result is
        // the same as with a fresh look every time.
        m_SeenWritePos = m_WritePos.load(std::memory_order_acquire);
        run = ringbuffer_detail::min_of<size_t>(cap - offset, static_cast<size_t>(m_SeenWritePos - read));
    }
    count = ringbuffer_detail::min_of(count, run);
    return data() + offset;
}

template<typename T, typename Storage>
void basic_ringbuffer<T, Storage>::read_commit(T* ptr, size_t count)
{
    const uint64_t result = m_ReadPos.fetch_add(count);
    if (capacity() != 0 && ptr != &(data()[result % capacity()]))
        ringbuffer_detail::ReportCommitMismatch();
}

template<typename T, typename Storage>
T* basic_ringbuffer<T, Storage>::write_ptr(size_t& count)
{
    const size_t cap = capacity();
    const uint64_t written = m_WritePos.load(std::memory_order_relaxed);
    if (cap == 0)
    {
        count = 0;
        return data();
    }
    const size_t offset = static_cast<size_t>(written % cap);
    size_t run = ringbuffer_detail::min_of<size_t>(cap - offset, cap - static_cast<size_t>(written - m_SeenReadPos));
    if (run < count)
    {
        m_SeenReadPos = m_ReadPos.load(std::memory_order_acquire);
        run = ringbuffer_detail::min_of<size_t>(cap - offset, cap - static_cast<size_t>(written - m_SeenReadPos));
    }
    count = ringbuffer_detail::min_of(count, run);
    return data() + offset;
}

template<typename T, typename Storage>
void basic_ringbuffer<T, Storage>::write_commit(T* ptr, size_t count)
{
    const uint64_t result = m_WritePos.fetch_add(count);
    if (capacity() != 0 && ptr != &(data()[result % capacity()]))
        ringbuffer_detail::ReportCommitMismatch();
}
