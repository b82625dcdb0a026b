#pragma once
// A growable array kept in separately allocated blocks of N elements, so that element
// addresses stay stable while it grows.

#include <cstddef>
#include <utility>

#include "Runtime/Utilities/DynamicArray.h"

template<typename T, size_t N>
class dynamic_block_array
{
    static_assert(N > 0, "blocks hold at least one element");
    using Block = dynamic_array<T>;

public:
    dynamic_block_array() : m_size(0), m_Label(ApplyCurrentMemoryOwner(kMemDynamicArray)), m_Blocks(m_Label) {}
    explicit dynamic_block_array(const MemLabelId& label)
        : m_size(0), m_Label(ApplyCurrentMemoryOwner(label)), m_Blocks(m_Label)
    {
    }
    ~dynamic_block_array() { clear(); }
    dynamic_block_array(const dynamic_block_array&) = delete;
    dynamic_block_array& operator=(const dynamic_block_array&) = delete;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const MemLabelId& get_memory_label() const { return m_Label; }

    T& operator[](size_t i)
    {
        DebugAssert(i < m_size);
        return (*m_Blocks[i / N])[i % N];
    }
    const T& operator[](size_t i) const
    {
        DebugAssert(i < m_size);
        return (*m_Blocks[i / N])[i % N];
    }
    T& back()
    {
        Assert(m_size != 0);
        return (*this)[m_size - 1];
    }

    template<typename... Args>
    T& emplace_back(Args&&... args)
    {
        grow_to(m_size + 1);
        T& element = m_Blocks[m_size / N]->emplace_back(std::forward<Args>(args)...);
        ++m_size;
        return element;
    }
    void push_back(const T& value) { emplace_back(value); }
    void pop_back()
    {
        Assert(m_size != 0);
        if (m_size == 0)
            return;
        --m_size;
        m_Blocks[m_size / N]->pop_back();
    }

    // New elements are value-initialised, surplus ones destroyed; blocks are kept.
    void resize_initialized(size_t n)
    {
        grow_to(n);
        while (m_size > n)
            pop_back();
        while (m_size < n)
        {
            m_Blocks[m_size / N]->emplace_back();
            ++m_size;
        }
    }

    // Destroys every element and frees every block.
    void clear()
    {
        for (size_t i = 0; i < m_Blocks.size(); ++i)
        {
            MORVO_DELETE(m_Blocks[i], m_Label);
            m_Blocks[i] = nullptr;
        }
        m_Blocks.clear_dealloc();
        m_size = 0;
    }

private:
    // Appends blocks until blocks × N ≥ n.
    void grow_to(size_t n)
    {
        while (m_Blocks.size() * N < n)
        {
            Block* block = MORVO_NEW_ALIGNED(Block, m_Label, 8)(m_Label);
            block->reserve(N);
            m_Blocks.push_back(block);
        }
    }

    size_t m_size;
    MemLabelId m_Label;
    dynamic_array<Block*> m_Blocks;
};
