import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { openBrowser, row, rowAction, shownNames, snap, startServer } from './support.mjs'
import { png } from './fixtures.mjs'

const files = {
  'a.txt': 'hello',
  'notes.md': '# notes\n',
  'readme': 'plain text without an extension',
  'README': 'not opened as text',
  'photo.png': png(40, 30),
  'clip.mp4': Buffer.alloc(64),
  'other.webm': Buffer.alloc(64),
  'docs/inner.txt': 'inside docs',
  'empty': null,
}

describe('file browser', () => {
  let server
  let browser
  let page

  before(async () => {
    server = await startServer({ files, args: ['--del', '--rename', '--edit', '--allowFileMove'] })
    browser = await openBrowser()
    page = await browser.context.newPage()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  async function home() {
    await page.goto(server.url + '/')
    await page.locator('.table-name .name', { hasText: 'a.txt' }).waitFor()
  }

  test('lists the share with folders first and the counters', async () => {
    await home()
    const names = await shownNames(page)
    assert.deepEqual(names.slice(0, 2), ['docs', 'empty'])
    assert.ok(names.includes('photo.png') && names.includes('README'))
    await assert.doesNotReject(page.getByText('文件夹:2个').waitFor())
    await snap(page, 'home-desktop')
  })

  test('goes into a folder, back up, and to a typed path', async () => {
    await home()
    await row(page, 'docs').locator('.table-name').click()
    await page.locator('.table-name .name', { hasText: 'inner.txt' }).waitFor()
    await page.getByRole('button', { name: '上一级' }).click()
    await page.locator('.table-name .name', { hasText: 'a.txt' }).waitFor()
    const path = page.getByRole('textbox', { name: '当前路径' })
    await path.fill(join(server.root, 'docs'))
    await path.press('Enter')
    await page.locator('.table-name .name', { hasText: 'inner.txt' }).waitFor()
    assert.deepEqual(await shownNames(page), ['inner.txt'])
  })

  test('searches by expression and filters by extension', async () => {
    await home()
    const search = page.getByPlaceholder('搜索')
    await search.fill('a\\.t')
    assert.deepEqual(await shownNames(page), ['a.txt'])
    await search.fill('(') // not a valid expression: the list stays as it was
    assert.deepEqual(await shownNames(page), ['a.txt'])
    await search.fill('')
    await search.hover()
    await page.locator('.n-dropdown-option', { hasText: '.md(1)' }).click()
    assert.equal(await search.inputValue(), '.*md$')
    assert.deepEqual(await shownNames(page), ['notes.md'])
    await page.mouse.move(0, 0)
    await page.locator('.n-dropdown-option').first().waitFor({ state: 'detached' })
    await search.hover()
    await page.locator('.n-dropdown-option', { hasText: '.dir(2)' }).click()
    assert.deepEqual(await shownNames(page), ['docs', 'empty'])
  })

  test('creates a folder and a text file, renames, moves and deletes', async () => {
    await home()
    const create = async (kind, name) => {
      await page.getByRole('button', { name: '新建', exact: true }).first().click()
      await page.locator('.n-dropdown-option', { hasText: kind }).click()
      await page.getByPlaceholder(`请输入${kind}名`).fill(name)
      await page.locator('.n-modal').getByRole('button', { name: '新建' }).click()
      await page.getByText('创建成功').first().waitFor()
      await row(page, name).waitFor()
    }
    await create('文件夹', 'made')
    await create('文本文件', 'made.txt')
    assert.ok(existsSync(join(server.root, 'made')))
    assert.equal(readFileSync(join(server.root, 'made.txt'), 'utf8'), '')

    await rowAction(page, 'made.txt', '重命名')
    await page.getByPlaceholder('请输入文件名').fill('renamed.txt')
    await page.getByRole('button', { name: '修改' }).click()
    await row(page, 'renamed.txt').waitFor()
    assert.ok(existsSync(join(server.root, 'renamed.txt')))

    await rowAction(page, 'renamed.txt', '移动')
    const picker = page.locator('.n-modal')
    await picker.locator('.n-tree-node', { hasText: 'made' }).first().click()
    await picker.getByRole('button', { name: '移动' }).click()
    await page.getByText('移动成功').first().waitFor()
    await row(page, 'renamed.txt').waitFor({ state: 'detached' })
    assert.ok(existsSync(join(server.root, 'made', 'renamed.txt')))

    await rowAction(page, 'made', '删除')
    await page.getByText('是否要删除文件夹【made】').waitFor()
    await page.getByRole('button', { name: '删除', exact: true }).last().click()
    await page.getByText('删除成功').first().waitFor()
    await row(page, 'made').waitFor({ state: 'detached' })
    assert.ok(!existsSync(join(server.root, 'made')))
  })

  test('deletes several checked entries in one go', async () => {
    writeFileSync(join(server.root, 'x1.txt'), '1')
    writeFileSync(join(server.root, 'x2.txt'), '2')
    await home()
    await row(page, 'x1.txt').locator('.n-checkbox').click()
    await row(page, 'x2.txt').locator('.n-checkbox').click()
    await page.getByText('选中:2个').waitFor()
    await page.getByRole('button', { name: '删除', exact: true }).first().click()
    await page.getByText('删除成功').first().waitFor()
    await row(page, 'x1.txt').waitFor({ state: 'detached' })
    assert.ok(!existsSync(join(server.root, 'x1.txt')) && !existsSync(join(server.root, 'x2.txt')))
  })

  test('uploads a file and a whole folder', async () => {
    const local = mkdtempSync(join(tmpdir(), 'corvane-upload-'))
    writeFileSync(join(local, 'up.txt'), 'uploaded')
    mkdirSync(join(local, 'album', 'sub'), { recursive: true })
    writeFileSync(join(local, 'album', 'one.txt'), '1')
    writeFileSync(join(local, 'album', 'sub', 'two.txt'), '2')
    await home()

    await page.getByRole('button', { name: '上传' }).click()
    await page.getByText('点击或者拖动文件到该区域来上传').waitFor()
    await page.locator('.n-modal input[type=file]').setInputFiles(join(local, 'up.txt'))
    await page.locator('.n-upload-file--success-status').first().waitFor()
    await page.locator('.n-modal').getByText('文件夹', { exact: true }).click()
    await page.locator('.n-modal input[type=file]').setInputFiles(join(local, 'album'))
    await page.locator('.n-upload-file--success-status').nth(2).waitFor()
    await snap(page, 'upload-dialog')
    await page.keyboard.press('Escape')
    await row(page, 'album').waitFor()
    assert.equal(readFileSync(join(server.root, 'up.txt'), 'utf8'), 'uploaded')
    assert.equal(readFileSync(join(server.root, 'album', 'sub', 'two.txt'), 'utf8'), '2')
  })

  test('zips two entries, downloads the archive and unzips it', async () => {
    await home()
    await row(page, 'a.txt').locator('.n-checkbox').click()
    await row(page, 'docs').locator('.n-checkbox').click()
    await page.getByRole('button', { name: '压缩/下载' }).click()
    const name = page.getByPlaceholder('文件名')
    assert.match(await name.inputValue(), /^archive_\d{8}_\d{6}\.zip$/)
    await name.fill('pack.zip')
    await page.getByText('压缩后下载').click()
    const downloading = page.waitForEvent('download')
    await page.getByRole('button', { name: '压缩', exact: true }).click()
    const download = await downloading
    const saved = join(mkdtempSync(join(tmpdir(), 'corvane-dl-')), 'pack.zip')
    await download.saveAs(saved)
    assert.equal(readFileSync(saved).subarray(0, 2).toString(), 'PK')
    await row(page, 'pack.zip').waitFor()

    await row(page, 'pack.zip').locator('.table-name').click()
    const target = page.locator('.n-modal input').first()
    assert.equal(await target.inputValue(), `${await page.getByRole('textbox', { name: '当前路径' }).inputValue()}/pack`)
    await page.getByRole('button', { name: '解压', exact: true }).click()
    await page.getByText('解压完成').first().waitFor()
    await row(page, 'pack').waitFor()
    assert.deepEqual(readdirSync(join(server.root, 'pack')).sort(), ['a.txt', 'docs'])
  })

  test('previews and edits a text file; readme opens as text, README does not', async () => {
    await home()
    await row(page, 'a.txt').locator('.table-name').click()
    const editor = page.locator('.cm-content')
    await editor.getByText('hello').waitFor()
    await page.getByRole('button', { name: '编辑' }).click()
    await editor.press('End')
    await page.keyboard.type(' world')
    await page.getByRole('button', { name: '提交' }).click()
    await page.getByText('保存成功').first().waitFor()
    assert.equal(readFileSync(join(server.root, 'a.txt'), 'utf8'), 'hello world')
    await snap(page, 'text-preview')
    await page.keyboard.press('Escape')
    await page.locator('.cm-content').waitFor({ state: 'detached' })

    await row(page, 'readme').locator('.table-name').click()
    await page.locator('.cm-content').getByText('plain text').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('.cm-content').waitFor({ state: 'detached' })
    await row(page, 'README').locator('.table-name').click()
    await page.waitForTimeout(300)
    assert.equal(await page.locator('.cm-content').count(), 0)
  })

  test('opens the gallery for a picture and the player for a video', async () => {
    await home()
    await row(page, 'photo.png').locator('.table-name').click()
    const img = page.locator('.pswp img.pswp__img').first()
    await img.waitFor()
    assert.match(await img.getAttribute('src'), /\/api\/file-download\?name=photo\.png&dir=/)
    await snap(page, 'gallery')
    await page.keyboard.press('Escape')
    await page.locator('.pswp').waitFor({ state: 'detached' })

    await row(page, 'clip.mp4').locator('.table-name').click()
    await page.waitForURL(/#\/play\?/)
    await page.getByText('播放列表').waitFor()
    const items = page.locator('.item .name')
    await items.first().waitFor()
    assert.deepEqual(await items.allTextContents(), ['clip.mp4', 'other.webm'])
    assert.equal(await page.locator('.item.active .name').textContent(), 'clip.mp4')
    assert.match(await page.locator('video').getAttribute('src'), /name=clip\.mp4/)
    for (const control of ['.xgplayer-download', '.xgplayer-shot']) assert.equal(await page.locator(control).count(), 1)
    await snap(page, 'player')
  })

  test('a change made in one page refreshes another showing the same folder', async () => {
    await home()
    const other = await browser.context.newPage()
    await other.goto(server.url + '/')
    await other.locator('.table-name .name', { hasText: 'a.txt' }).waitFor()
    await page.waitForTimeout(300) // both sockets registered
    await page.getByRole('button', { name: '上传' }).click()
    const local = mkdtempSync(join(tmpdir(), 'corvane-upload-'))
    writeFileSync(join(local, 'from-one.txt'), 'x')
    await page.locator('.n-modal input[type=file]').setInputFiles(join(local, 'from-one.txt'))
    await row(other, 'from-one.txt').waitFor()
    await other.close()
  })
})

describe('touch layout', () => {
  let server
  let browser
  let page

  before(async () => {
    server = await startServer({ files, args: ['--del'] })
    browser = await openBrowser({ phone: true })
    page = await browser.context.newPage()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  test('shows the folder as a list with chips and the path dialog', async () => {
    await page.goto(server.url + '/')
    await page.locator('.t-row', { hasText: 'a.txt' }).waitFor()
    assert.equal(await page.locator('.n-data-table').count(), 0)
    await page.getByRole('button', { name: '全部' }).waitFor()
    await page.getByRole('button', { name: 'txt(1)' }).click()
    assert.deepEqual(await page.locator('.t-name-text').allTextContents(), ["a.txt"])
    await page.getByRole('button', { name: '全部' }).click()
    await snap(page, 'home-touch')

    await page.locator('.t-row', { hasText: 'empty' }).locator('.t-open').click()
    await page.getByText('该文件夹为空').waitFor()
    await page.locator('.t-title').click()
    const input = page.locator('.n-modal textarea')
    await input.fill(join(server.root, 'docs'))
    await page.getByRole('button', { name: '前往' }).click()
    await page.locator('.t-row', { hasText: 'inner.txt' }).waitFor()
    assert.equal(await page.locator('.t-title').textContent(), 'docs')

    await page.locator('.t-row', { hasText: 'inner.txt' }).getByRole('button', { name: '更多' }).click()
    await page.locator('.n-dropdown-option', { hasText: '下载链接' }).waitFor()
    assert.equal(await page.locator('.n-dropdown-option', { hasText: '重命名' }).count(), 0)
    await snap(page, 'touch-more-menu')
  })
})
