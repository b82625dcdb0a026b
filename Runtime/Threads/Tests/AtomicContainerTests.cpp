#include "Runtime/Threads/AtomicQueue.h"
#include "Runtime/Threads/AtomicStack.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/CurrentThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
AtomicNode MakeNode(uintptr_t value)
{
    AtomicNode node = {};
    node.data[0] = reinterpret_cast<void*>(value);
    node.data[1] = reinterpret_cast<void*>(value * 10);
    node.data[2] = reinterpret_cast<void*>(value * 100);
    return node;
}

uintptr_t ValueOf(const AtomicNode* node)
{
    return reinterpret_cast<uintptr_t>(node->data[0]);
}
} // namespace

TEST(AtomicStack, LastInFirstOutWithTags)
{
    AtomicStack* stack = CreateAtomicStack();
    // A stack is one cache line, allocated or embedded.
    static_assert(sizeof(AtomicStack) == 64 && alignof(AtomicStack) == 64);
    ASSERT_NE(nullptr, stack);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(stack) % 64);
    EXPECT_TRUE(stack->IsEmpty());
    EXPECT_EQ(nullptr, stack->Pop());
    EXPECT_EQ(nullptr, stack->PopAll());
    EXPECT_EQ(0u, stack->LoadTag()); // failed pops leave the tag alone

    AtomicNode nodes[4] = {MakeNode(1), MakeNode(2), MakeNode(3), MakeNode(4)};
    for (AtomicNode& node : nodes)
        stack->Push(&node);
    EXPECT_EQ(4u, stack->LoadTag());
    EXPECT_EQ(&nodes[3], stack->Pop());
    EXPECT_EQ(&nodes[2], stack->Pop());
    AtomicNode* chain = stack->PopAll();
    ASSERT_EQ(&nodes[1], chain);
    EXPECT_EQ(&nodes[0], chain->Next());
    EXPECT_EQ(nullptr, chain->Next()->Next());
    EXPECT_EQ(7u, stack->LoadTag());
    EXPECT_TRUE(stack->IsEmpty());

    // A pre-linked chain goes on in one step and keeps its order on top.
    nodes[0].SetNext(&nodes[1]);
    stack->Push(&nodes[2]);
    stack->PushAll(&nodes[0], &nodes[1]);
    EXPECT_EQ(&nodes[0], stack->Pop());
    EXPECT_EQ(&nodes[1], stack->Pop());
    EXPECT_EQ(&nodes[2], stack->Pop());
    DestroyAtomicStack(stack);
    DestroyAtomicStack(nullptr);
}

TEST(AtomicStack, TaggedWordOperations)
{
    AtomicStack stack;
    AtomicNode a = MakeNode(1);
    AtomicNode b = MakeNode(2);
    stack.Store(&a, 10);
    EXPECT_EQ(&a, stack.Load().top);
    EXPECT_EQ(10u, stack.Load().tag);

    AtomicNode* nextOfB = nullptr;
    EXPECT_FALSE(stack.PushIfTag(&b, &nextOfB, 11)); // tag differs: nothing pushed
    EXPECT_EQ(&a, stack.Load().top);
    EXPECT_TRUE(stack.PushIfTag(&b, &nextOfB, 10));
    EXPECT_EQ(&a, nextOfB);
    EXPECT_EQ(&b, stack.Load().top);
    EXPECT_EQ(10u, stack.Load().tag); // unchanged by PushIfTag

    EXPECT_EQ(nullptr, stack.TakeIfUnchanged(&b, 9));
    EXPECT_EQ(&b, stack.TakeIfUnchanged(&b, 10));
    EXPECT_EQ(nullptr, stack.Load().top);
    EXPECT_EQ(11u, stack.LoadTag());

    stack.Store(&a, 11);
    EXPECT_EQ(&a, stack.ExchangeEmpty(12));
    EXPECT_EQ(12u, stack.LoadTag());
    stack.Store(&a, 5);
    EXPECT_EQ(&a, stack.Clear());
    EXPECT_EQ(0u, stack.LoadTag());
}

TEST(AtomicStack, ConcurrentPushPopLosesNothing)
{
    constexpr int kThreads = 6;
    constexpr int kNodesPerThread = 64;
    constexpr int kRounds = 3000;
    AtomicStack* stack = CreateAtomicStack();
    std::vector<AtomicNode> nodes(kThreads * kNodesPerThread);
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        nodes[i] = MakeNode(i);
        stack->Push(&nodes[i]);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [stack]
            {
                AtomicNode* held[8];
                for (int round = 0; round < kRounds; ++round)
                {
                    int count = 0;
                    while (count < 8)
                    {
                        AtomicNode* node = stack->Pop();
                        if (node == nullptr)
                            break;
                        held[count++] = node;
                    }
                    while (count > 0)
                        stack->Push(held[--count]);
                }
            });
    }
    for (std::thread& t : threads)
        t.join();
    std::vector<bool> seen(nodes.size(), false);
    size_t count = 0;
    while (AtomicNode* node = stack->Pop())
    {
        ASSERT_FALSE(seen[ValueOf(node)]);
        seen[ValueOf(node)] = true;
        ++count;
    }
    EXPECT_EQ(nodes.size(), count);
    DestroyAtomicStack(stack);
}

TEST(AtomicQueue, DequeueHandsBackTheOldDummyWithThePayload)
{
    AtomicQueue* queue = CreateAtomicQueue(kMemThread);
    ASSERT_NE(nullptr, queue);
    EXPECT_TRUE(queue->IsEmpty());
    EXPECT_EQ(nullptr, queue->Dequeue());

    AtomicNode node = MakeNode(7);
    queue->Enqueue(&node);
    EXPECT_FALSE(queue->IsEmpty());
    AtomicNode* first = queue->Dequeue();
    ASSERT_NE(nullptr, first);
    EXPECT_NE(&node, first); // the first dummy, now the caller's
    EXPECT_EQ(7u, ValueOf(first));
    EXPECT_EQ(reinterpret_cast<void*>(700), first->data[2]);
    EXPECT_TRUE(queue->IsEmpty());
    DeallocateWithLabel(first, kMemThread, __FILE__, __LINE__);

    // The enqueued node is the dummy now; take it back before it goes out of scope.
    AtomicNode second = MakeNode(8);
    AtomicNode third = MakeNode(9);
    second.SetNext(&third);
    queue->EnqueueAll(&second, &third);
    EXPECT_EQ(&node, queue->Dequeue());
    EXPECT_EQ(&second, queue->Dequeue());
    EXPECT_EQ(9u, ValueOf(&second));
    EXPECT_EQ(nullptr, queue->Dequeue());
    // The queue's dummy is the stack node `third`: hand it a heap node for the destroy.
    AtomicNode* heapNode =
        static_cast<AtomicNode*>(AllocateWithLabel(sizeof(AtomicNode), 8, kMemThread, 0, __FILE__, __LINE__));
    *heapNode = MakeNode(10);
    queue->Enqueue(heapNode);
    EXPECT_EQ(&third, queue->Dequeue());
    DestroyAtomicQueue(queue, kMemThread);
    DestroyAtomicQueue(nullptr, kMemThread);
}

TEST(AtomicQueue, ManyProducersAndConsumersKeepEachProducersOrder)
{
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr uintptr_t kPerProducer = 20000;
    AtomicQueue queue(kMemThread);
    // Every dequeue returns a node to the pool it came from; the pool is a stack.
    AtomicStack pool;
    std::vector<AtomicNode> nodes(kProducers * kPerProducer + 64);
    for (AtomicNode& node : nodes)
        pool.Push(&node);

    std::atomic<int> consumed{0};
    std::vector<std::vector<uintptr_t>> lastSeen(kConsumers, std::vector<uintptr_t>(kProducers, 0));
    std::atomic<bool> orderBroken{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
    {
        threads.emplace_back(
            [&, p]
            {
                for (uintptr_t i = 1; i <= kPerProducer; ++i)
                {
                    AtomicNode* node;
                    while ((node = pool.Pop()) == nullptr)
                        CurrentThread::Yield();
                    node->data[0] = reinterpret_cast<void*>(uintptr_t(p));
                    node->data[1] = reinterpret_cast<void*>(i);
                    queue.Enqueue(node);
                }
            });
    }
    for (int c = 0; c < kConsumers; ++c)
    {
        threads.emplace_back(
            [&, c]
            {
                while (consumed.load() < int(kProducers * kPerProducer))
                {
                    AtomicNode* node = queue.Dequeue();
                    if (node == nullptr)
                        continue;
                    const uintptr_t producer = reinterpret_cast<uintptr_t>(node->data[0]);
                    const uintptr_t sequence = reinterpret_cast<uintptr_t>(node->data[1]);
                    if (sequence <= lastSeen[c][producer])
                        orderBroken = true;
                    lastSeen[c][producer] = sequence;
                    ++consumed;
                    pool.Push(node);
                }
            });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(orderBroken.load());
    EXPECT_EQ(int(kProducers * kPerProducer), consumed.load());
    EXPECT_TRUE(queue.IsEmpty());
    // The queue's first dummy went into the pool with the first dequeue, and the current
    // dummy is one of the vector's nodes: swap them back, as the queue frees its dummy.
    AtomicNode* firstDummy = nullptr;
    while (AtomicNode* node = pool.Pop())
    {
        if (node < nodes.data() || node >= nodes.data() + nodes.size())
            firstDummy = node;
    }
    ASSERT_NE(nullptr, firstDummy);
    queue.Enqueue(firstDummy);
    ASSERT_NE(nullptr, queue.Dequeue());
}
