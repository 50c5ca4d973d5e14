package frame;

import javax.swing.JFrame;

/**
 * A main class whose static initialiser starts the toolkit, as Jmol's does. The frame takes its
 * title from the first argument and stays up until the process is killed.
 */
public final class StaticFrame {
    static final JFrame FRAME = new JFrame();

    public static void main(String[] args) {
        FRAME.setTitle(args[0]);
        FRAME.setSize(240, 120);
        FRAME.setVisible(true);
    }
}
