// In-place quicksort with a companion array, and the order of a range without moving it.
#ifndef MORVANE_UTILS_SORTING_H
#define MORVANE_UTILS_SORTING_H

#include <utility>
#include <vector>

#include "utils/tools.h"

// Sorts arr[left .. right] (both inclusive) ascending and applies every swap to arr2 as
// well when it is given. Not stable. Recurses on the left part and loops on the right one.
template <class T1, class T2> void quicksort(T1 *arr, int left, int right, T2 *arr2 = nullptr) {
    while (left <= right) {
        T1 pivot = arr[(left + right) / 2];
        int i = left, j = right;
        while (i <= j) {
            while (arr[i] < pivot)
                i++;
            while (arr[j] > pivot)
                j--;
            if (i <= j) {
                std::swap(arr[i], arr[j]);
                if (arr2)
                    std::swap(arr2[i], arr2[j]);
                i++;
                j--;
            }
        }
        if (left < j)
            quicksort(arr, left, j, arr2);
        if (i >= right)
            return;
        left = i;
    }
}

// quicksort with the index array always carried along.
template <class T> void quicksort_index(T *arr, int *index, int left, int right) {
    quicksort(arr, left, right, index);
}

// Fills index[0 .. n-1] (n = last - first) with the positions of the range ordered by
// ascending value; the range itself is left as it is.
template <class T> void sort_index(T *first, T *last, int *index) {
    std::vector<T> copy;
    copy.reserve(last - first);
    int i = 0;
    for (T *item = first; item != last; ++item, ++i) {
        copy.push_back(*item);
        index[i] = i;
    }
    ASSERT(last - first == i);
    if (i > 0)
        quicksort_index(copy.data(), index, 0, i - 1);
}

#endif
