import { describe, expect, it } from 'vitest'
import { groupFriends, groupHeading, nameKey } from './friendGrouping'

describe('friend grouping', () => {
  it.each<[string, string]>([
    ['安娜', 'A'],
    ['张三', 'Z'],
    ['李四', 'L'],
    ['bob', 'B'],
    ['Carl', 'C'],
    ['3号', '0'],
    ['_under', 'ZZ'],
    ['😀smile', 'ZZ'],
    ['', 'ZZ'],
  ])('the key of %j is %j', (name, key) => {
    expect(nameKey(name)).toBe(key)
  })

  // Chinese names follow their pinyin (a before an), Latin names come first within a letter.
  it('groups under the initial, digits and the rest under "#" at the end', () => {
    const names = ['_x', '安娜', '9lives', 'bob', '阿明', 'Amy', '白雪', 'alice']
    const groups = groupFriends(names, (n) => n)
    expect(groups.map((g) => [g.key, g.items])).toEqual([
      ['A', ['alice', 'Amy', '阿明', '安娜']],
      ['B', ['bob', '白雪']],
      ['#', ['9lives', '_x']],
    ])
    expect(groups.map(groupHeading)).toEqual(['A (4)', 'B (2)', '# (2)'])
  })

  it('has no groups without friends', () => {
    expect(groupFriends([], (n: string) => n)).toEqual([])
  })
})
