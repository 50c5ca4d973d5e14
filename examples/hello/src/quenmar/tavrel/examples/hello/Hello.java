package quenmar.tavrel.examples.hello;

import java.awt.BorderLayout;
import java.awt.FlowLayout;
import java.awt.GraphicsEnvironment;
import java.awt.event.KeyEvent;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;
import quenmar.tavrel.updater.OnlineUpdater;

/**
 * The sample application: a small window with a line of text, a button that asks the native
 * launcher for an update check and a Quit button; without a display, one line on the console.
 */
public final class Hello {
    private Hello() {
    }

    public static void main(String[] args) {
        final String greeting = "Hello from the sample application, running on Java "
                + System.getProperty("java.version") + " in " + System.getProperty("app.dir", "an unknown directory");
        if (GraphicsEnvironment.isHeadless()) {
            System.out.println(greeting);
            return;
        }
        SwingUtilities.invokeLater(new Runnable() {
            @Override
            public void run() {
                showWindow();
            }
        });
    }

    private static void showWindow() {
        final JFrame frame = new JFrame(System.getProperty("app.displayName", "Hello"));
        // The process ends once the window is gone and the event thread has nothing left to do.
        frame.setDefaultCloseOperation(WindowConstants.DISPOSE_ON_CLOSE);

        JButton check = new JButton("Check for updates");
        check.setMnemonic(KeyEvent.VK_U);
        check.addActionListener(e -> OnlineUpdater.checkForUpdates());
        JButton quit = new JButton("Quit");
        quit.setMnemonic(KeyEvent.VK_Q);
        quit.addActionListener(e -> frame.dispose());

        JPanel buttons = new JPanel(new FlowLayout(FlowLayout.RIGHT));
        buttons.add(check);
        buttons.add(quit);
        // The greeting holds the bundle's path, which can be long: the window shows it on a line
        // of its own rather than growing past the screen.
        JLabel text = new JLabel("<html>Hello from the sample application.<br>Java "
                + escape(System.getProperty("java.version")) + ", started from<br><code>"
                + escape(System.getProperty("app.dir", "an unknown directory")) + "</code></html>");
        text.setBorder(BorderFactory.createEmptyBorder(16, 16, 8, 16));

        frame.getContentPane().add(text, BorderLayout.CENTER);
        frame.getContentPane().add(buttons, BorderLayout.SOUTH);
        frame.pack();
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
    }

    private static String escape(String text) {
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
    }
}
