import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { openBrowser, snap, startServer } from './support.mjs'

// "&" and "+" would be mangled by a client that does not encode the code
const password = 'a&b+c'

let server
before(async () => {
  server = await startServer({ files: { 'a.txt': 'x' }, args: ['--pwd', password] })
})
after(async () => server?.stop())

test('the access-code dialog refuses a wrong code and lets the right one in', async () => {
  const browser = await openBrowser()
  try {
    const page = await browser.context.newPage()
    await page.goto(server.url + '/')
    const dialog = page.locator('.n-modal', { hasText: '请输入访问口令' })
    await dialog.waitFor()
    const ok = dialog.getByRole('button', { name: '确定' })
    assert.ok(await ok.isDisabled())
    await page.keyboard.press('Escape') // the dialog cannot be dismissed
    await dialog.getByPlaceholder('口令').fill('wrong')
    await ok.click()
    await dialog.getByText('口令错误').waitFor()
    await snap(page, 'access-code-dialog')
    await dialog.getByPlaceholder('口令').fill(password)
    await ok.click()
    await page.locator('.table-name .name', { hasText: 'a.txt' }).waitFor()
    assert.equal(await dialog.count(), 0)
  } finally {
    await browser.close()
  }
})

test('the access-code page logs in and goes to the file browser', async () => {
  const browser = await openBrowser()
  try {
    const page = await browser.context.newPage()
    await page.goto(server.url + '/static/#/auth')
    await page.getByText('验证口令').waitFor()
    const input = page.getByPlaceholder('请输入口令')
    await input.fill('wrong')
    await input.press('Enter')
    await page.locator('.n-message', { hasText: '口令错误' }).waitFor()
    await snap(page, 'auth-page')
    await input.fill(password)
    await page.getByRole('button', { name: '验证' }).click()
    await page.waitForURL(/#\/$/)
    await page.locator('.table-name .name', { hasText: 'a.txt' }).waitFor()
  } finally {
    await browser.close()
  }
})
